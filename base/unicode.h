// Character classes and case mappings of single runes, after the Unicode
// tables of the system's utf8proc. Values outside the Unicode range belong to
// no class and map to themselves.
#pragma once

namespace vantel::base::unicode {

// Letters, marks, numbers, punctuation, symbols and U+0020 (no other space).
bool IsPrint(char32_t r);
// Like IsPrint, with every space separator (Zs) included.
bool IsGraphic(char32_t r);
// White space: '\t' '\n' '\v' '\f' '\r' ' ' U+0085 U+00A0 and the other
// White_Space runes (U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool IsSpace(char32_t r);
bool IsLetter(char32_t r);   // L
bool IsDigit(char32_t r);    // Nd
bool IsNumber(char32_t r);   // N
bool IsPunct(char32_t r);    // P
bool IsControl(char32_t r);  // Cc
bool IsMark(char32_t r);     // M
bool IsSymbol(char32_t r);   // S
bool IsUpper(char32_t r);    // Lu
bool IsLower(char32_t r);    // Ll
bool IsTitle(char32_t r);    // Lt
bool IsFormat(char32_t r);   // Cf

// Simple (one rune to one rune) case mappings.
char32_t ToLower(char32_t r);
char32_t ToUpper(char32_t r);
char32_t ToTitle(char32_t r);

// The next rune after r, in increasing order and wrapping around, of the
// runes equivalent to r under simple case folding ('K' -> 'k' -> U+212A ->
// 'K'); r itself when it has no other case.
char32_t SimpleFold(char32_t r);

// The representative of r's simple case-folding class: two runes fold to each
// other exactly when their FoldKey is equal.
char32_t FoldKey(char32_t r);

}  // namespace vantel::base::unicode
