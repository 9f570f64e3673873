/* Making the settings block with every string checked against its bound. */
#include "image/settings_block.h"

#include "build_error.h"
#include "format/config_record.h"

namespace {

// The bound is counted in bytes of the code page, not of the UTF-8 input: "é" takes two bytes in
// UTF-8 but one in code page 1252, so a text can pass here that looks too long on the command
// line. Each string is converted, measured against its own buffer and scanned for NUL, in that
// order, so the length error is reported first.
std::string Checked(const CodePage &codePage, const std::string &utf8, size_t limit, const std::string &option)
{
    std::string text = ToCodePage(codePage, utf8, "the text of " + option);
    if (text.size() > limit)
        throw BuildError("the text of " + option + " is " + std::to_string(text.size()) + " bytes in code page " +
                         std::to_string(codePage.Number()) + "; at most " + std::to_string(limit) + " fit");
    // A NUL would end the string early in the stub and shift all the
    // strings after it.
    if (text.find('\0') != std::string::npos)
        throw BuildError("the text of " + option + " contains a NUL character");
    return text;
}

} // namespace

// Strings are placed by their SFX_SETTINGS_* index, not by call order, so the block follows the
// stub's layout; any index not filled here stays empty and still gets its terminator.
std::string MakeSettingsBlock(const SettingsTexts &texts, const CodePage &codePage)
{
    std::string strings[SFX_SETTINGS_STRING_COUNT];
    strings[SFX_SETTINGS_FOLDER] = Checked(codePage, texts.Folder, SFX_FOLDER_MAX, "--folder");
    strings[SFX_SETTINGS_COMMAND] = Checked(codePage, texts.Command, SFX_COMMAND_MAX, "--run");
    strings[SFX_SETTINGS_MESSAGE] = Checked(codePage, texts.Message, SFX_MESSAGE_MAX, "--message");
    strings[SFX_SETTINGS_CAPTION] = Checked(codePage, texts.Caption, SFX_CAPTION_MAX, "--caption");
    strings[SFX_SETTINGS_INFO] = Checked(codePage, texts.Info, SFX_INFO_MAX, "--info");
    std::string block;
    // Every string gets its own NUL, so an empty string costs one byte: five empty strings make a
    // 5-byte block.
    for (const std::string &text : strings) {
        block += text;
        block += '\0';
    }
    // The per-string bounds together may exceed the stub's single settings buffer, so the whole
    // block, terminators included, is checked once more.
    if (block.size() > SFX_SETTINGS_BLOCK_MAX)
        throw BuildError("the texts of --folder, --run, --message, --caption and --info take " +
                         std::to_string(block.size()) +
                         " bytes with their terminators; at most " + std::to_string(SFX_SETTINGS_BLOCK_MAX) +
                         " fit in the stub's settings buffer");
    return block;
}
