// The one-line editor lives with the box prompts; the program's screens
// name it here as they always have.
#pragma once

#include "cli/internal/box_prompter/prompt_editor.h"

namespace vantel::cmd {

using box_prompter::InlineAnswer;
using box_prompter::kPromptAccept;
using box_prompter::kPromptCancel;
using box_prompter::kPromptKeep;
using box_prompter::kPromptPasteMax;
using box_prompter::kPromptSeqMax;
using box_prompter::kSeqAccept;
using box_prompter::kSeqBackspace;
using box_prompter::kSeqCancel;
using box_prompter::kSeqClear;
using box_prompter::kSeqInsert;
using box_prompter::kSeqNone;
using box_prompter::promptEscape;
using box_prompter::PromptEditor;
using box_prompter::PromptEscape;
using box_prompter::promptLabelWidth;
using box_prompter::promptMove;
using box_prompter::promptSeqKey;
using box_prompter::PromptSeqKey;
using box_prompter::readInlinePromptAccepting;

}  // namespace vantel::cmd
