// The box prompts live in their own component; the program's screens name
// them here as they always have.
#pragma once

#include "cli/internal/screen_text/box_prompter/box_prompter.h"

namespace vantel::verbs::box {

using box_prompter::BoxPrompter;
using box_prompter::ChoiceBox;
using box_prompter::choiceChips;
using box_prompter::InputBelowBox;
using box_prompter::PromptChoice;
using box_prompter::promptFieldWidth;
using box_prompter::PromptSheet;
using box_prompter::PromptText;
using box_prompter::TextCheck;

}  // namespace vantel::verbs::box
