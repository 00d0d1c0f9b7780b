#include "cli/internal/transfers/transfer/size_words.h"

#include <charconv>
#include <limits>

#include "base/format.h"

namespace vantel::transfer {
namespace {

constexpr std::int64_t K = 1024, M = K * K, G = M * K, T = G * K;

double per(std::int64_t n, std::int64_t unit) { return static_cast<double>(n) / static_cast<double>(unit); }

}  // namespace

base::Result<std::int64_t> parseSize(std::string_view text) {
  if (text.empty()) return base::Errorf("parseSize: empty string");
  std::int64_t mult = 1;
  std::string_view number = text;
  const char last = text.back();
  if (last < '0' || last > '9') {
    switch (last) {
      case 'k': case 'K': mult = K; break;
      case 'm': case 'M': mult = M; break;
      case 'g': case 'G': mult = G; break;
      case 't': case 'T': mult = T; break;
      default: return base::Errorf("parseSize: unknown suffix %q in %q", std::string(1, last), text);
    }
    number.remove_suffix(1);
  }
  std::string_view digits = number;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || (digits.front() == '-' && number.front() == '+') || ec != std::errc() ||
      end != digits.data() + digits.size()) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return base::Errorf("parseSize: %w",
                        base::MakeError(base::Sprintf("strconv.ParseInt: parsing %q: %s", number, why)));
  }
  if (n < 0) return base::Errorf("parseSize: negative value %d", n);
  if (mult > 1 && n > std::numeric_limits<std::int64_t>::max() / mult) return base::Errorf("size too large");
  return n * mult;
}

std::string formatSize(std::int64_t n) {
  if (n == 0) return "0B";
  if (n >= T) return base::Sprintf("%.1fT", per(n, T));
  if (n >= G) return base::Sprintf("%.1fG", per(n, G));
  if (n >= M) {
    if (n % M == 0) return base::Sprintf("%dM", n / M);
    return base::Sprintf("%.1fM", per(n, M));
  }
  if (n >= K) {
    if (n % K == 0) return base::Sprintf("%dK", n / K);
    return base::Sprintf("%.1fK", per(n, K));
  }
  return base::Sprintf("%dB", n);
}

std::string formatUploadSize(std::int64_t n) {
  if (n >= T) return base::Sprintf("%.2fTB", per(n, T));
  if (n >= G) return base::Sprintf("%.2fGB", per(n, G));
  if (n >= M) return base::Sprintf("%.2fMB", per(n, M));
  if (n < K) return base::Sprintf("%.2fB", static_cast<double>(n));
  return base::Sprintf("%.2fKB", per(n, K));
}

}  // namespace vantel::transfer
