// Turning the book's name, as the page sends it, into the save dialog's
// question.
#pragma once

#include <string>
#include <string_view>

#include "core/seams.h"

namespace lv {

inline constexpr std::string_view kBookFilterName = "Аудиокнига Lumaveil";
inline constexpr std::string_view kBookExtension = "lv";
inline constexpr std::string_view kFallbackStem = "lumaveil";
inline constexpr std::string_view kSaveCancelled = "Сохранение отменено";

// Percent-decoding as the URL standard does it: "%" and two hex digits (either
// case) give a byte; any other "%" stays literal; "+" stays "+". The bytes are
// then read as UTF-8 with U+FFFD for each invalid sequence.
std::string percent_decode(std::string_view encoded);

// The file name the dialog suggests for a percent-encoded book name: the
// decoded name with the characters Windows forbids in file names turned into
// "_", or "lumaveil" when nothing but white space is left, then ".lv".
std::string suggested_file_name(std::string_view encoded_name);

// The whole dialog request: suggested name, the one book filter, and the
// desktop as start folder when the system knows it.
SaveDialogRequest save_dialog_request(std::string_view encoded_name, Folders& folders);

}  // namespace lv
