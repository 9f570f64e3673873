/* The icon group and its images replaced, the version resource written anew,
   and the manifest's requestedExecutionLevel changed in place, so that the
   rest of the stub's manifest (compatibility, identity) stays as it was. */
#include "image/branding.h"

#include <algorithm>

#include "build_error.h"
#include "image/icon_file.h"
#include "image/stub_resources.h"
#include "image/version_resource.h"
#include "format/config_record.h"

namespace {

// Applies the publisher's branding to the stub's resources: BrandStub reads them once, keeps an
// untouched copy, and passes a working list through ReplaceIcon, ReplaceVersion and SetElevation
// in that order, each editing the vector in place. All three get the language StubLanguage finds
// before the icon is replaced, so new resources match the stub's own. The resources are written
// back only when the result differs from the copy and no resource holds the configuration record's
// marker. The array lists the only strings IsElevationLevel accepts, compared exactly, case
// included.
const char *const ElevationLevels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// For a stub built without a manifest: just the execution level, which is
// what Windows reads from it for elevation.
const char MinimalManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
    "    <security>\r\n"
    "      <requestedPrivileges>\r\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\r\n"
    "      </requestedPrivileges>\r\n"
    "    </security>\r\n"
    "  </trustInfo>\r\n"
    "</assembly>\r\n";

bool IsType(const Resource &resource, uint16_t type)
{
    return !resource.Type.IsText && resource.Type.Id == type;
}

// The language the stub's own resources are written in: that of its icon
// group, else of its first resource.
uint16_t StubLanguage(const std::vector<Resource> &resources)
{
    // Example: a manifest in 1033 and an icon group in 1031 give 1031; with no icon group, the
    // language of the first resource in the list is used.
    for (const Resource &resource : resources)
        if (IsType(resource, RES_TYPE_GROUP_ICON))
            return resource.Language;
    // An empty list falls back to US English so that new resources still get a language.
    return resources.empty() ? RES_LANGUAGE_US_ENGLISH : resources.front().Language;
}

void ReplaceIcon(std::vector<Resource> &resources, const std::filesystem::path &icon, uint16_t language)
{
    std::vector<IconImage> images = ReadIconFile(icon);
    // Image IDs run from 1 and the group's count field is 16 bits, so more than 65535 images could
    // not be numbered.
    if (images.size() > 0xFFFF)
        throw BuildError("icon " + icon.u8string() + " holds too many images");
    // The new group takes the place of the first one, which Explorer shows;
    // every image goes, since only groups refer to them.
    ResourceName group = ResourceName::FromId(1);
    // The existing group's name and language override the defaults, so the new group replaces it
    // exactly; ID 1 is used only when the stub has no icon group.
    for (const Resource &resource : resources)
        if (IsType(resource, RES_TYPE_GROUP_ICON)) {
            group = resource.Name;
            language = resource.Language;
            break;
        }
    // Removing every RT_ICON first lets IconResources number the new images from 1 without
    // clashing with the stub's.
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const Resource &r) {
                                       return IsType(r, RES_TYPE_ICON) || IsType(r, RES_TYPE_GROUP_ICON);
                                   }),
                    resources.end());
    std::vector<Resource> added = IconResources(images, group, language);
    resources.insert(resources.end(), added.begin(), added.end());
}

void ReplaceVersion(std::vector<Resource> &resources, const BrandingOptions &options, const std::string &outputName,
                    uint16_t language)
{
    VersionInfo info;
    info.Language = language ? language : RES_LANGUAGE_US_ENGLISH;
    const std::string &file = options.FileVersion.empty() ? options.ProductVersion : options.FileVersion;
    const std::string &product = options.ProductVersion.empty() ? options.FileVersion : options.ProductVersion;
    if (!file.empty()) {
        info.FileVersion = ParseVersionNumber(file, options.FileVersion.empty() ? "--product-version" : "--file-version");
        info.ProductVersion = ParseVersionNumber(product, options.ProductVersion.empty() ? "--file-version"
                                                                                         : "--product-version");
        // These defaults go in first so that a --version-string with the same key overwrites them
        // below rather than adding a second entry.
        info.Strings.push_back({"FileVersion", info.FileVersion.Text()});
        info.Strings.push_back({"ProductVersion", info.ProductVersion.Text()});
    }
    info.Strings.push_back({"OriginalFilename", outputName});
    std::vector<std::string> given;
    for (const std::string &pair : options.VersionStrings) {
        size_t equals = pair.find('=');
        // A pair with no '=' or an empty key, such as "=x", is refused; an empty value is allowed.
        if (equals == std::string::npos || equals == 0)
            throw BuildError("--version-string " + pair + ": give KEY=VALUE");
        std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
        if (!IsVersionStringKey(key))
            throw BuildError("--version-string: unknown key " + key + " (known: Comments, CompanyName, "
                             "FileDescription, FileVersion, InternalName, LegalCopyright, LegalTrademarks, "
                             "OriginalFilename, PrivateBuild, ProductName, ProductVersion, SpecialBuild)");
        // The duplicate check covers user keys only, so overriding a default such as
        // OriginalFilename is still allowed once.
        if (std::find(given.begin(), given.end(), key) != given.end())
            throw BuildError("--version-string: " + key + " given twice");
        given.push_back(key);
        auto known = std::find_if(info.Strings.begin(), info.Strings.end(),
                                  [&](const auto &entry) { return entry.first == key; });
        if (known != info.Strings.end())
            known->second = value;
        else
            info.Strings.push_back({key, value});
    }
    // Every version resource goes, whatever its name or language, so exactly one remains: the one
    // pushed below under ID 1.
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const Resource &r) { return IsType(r, RES_TYPE_VERSION); }),
                    resources.end());
    resources.push_back({ResourceName::FromId(RES_TYPE_VERSION), ResourceName::FromId(1), language, 0,
                         MakeVersionResource(info)});
}

// The value of the level attribute of requestedExecutionLevel, replaced.
void SetElevation(std::vector<Resource> &resources, const std::string &level, uint16_t language)
{
    // Only the manifest under RES_MANIFEST_PROCESS is edited; any other manifest resource stays as
    // it was.
    Resource *manifest = nullptr;
    for (Resource &resource : resources)
        if (IsType(resource, RES_TYPE_MANIFEST) && resource.Name == ResourceName::FromId(RES_MANIFEST_PROCESS)) {
            manifest = &resource;
            break;
        }
    // A minimal manifest is added when there is none and then edited like any other, so its
    // asInvoker is overwritten below.
    if (!manifest) {
        resources.push_back({ResourceName::FromId(RES_TYPE_MANIFEST), ResourceName::FromId(RES_MANIFEST_PROCESS),
                             language, 0, MinimalManifest});
        manifest = &resources.back();
    }
    std::string &text = manifest->Data;
    // The search is textual: the first <requestedExecutionLevel, its closing '>', and a " level="
    // that must lie before that '>'.
    size_t element = text.find("<requestedExecutionLevel");
    size_t elementEnd = element == std::string::npos ? element : text.find('>', element);
    size_t attribute = element == std::string::npos ? element : text.find(" level=", element);
    if (elementEnd == std::string::npos || attribute == std::string::npos || attribute > elementEnd)
        throw BuildError("the stub's manifest has no requestedExecutionLevel to set");
    // Seven is the length of " level=", so quote indexes the character after '='; as that text
    // holds no '>', quote is at most elementEnd and inside the string.
    size_t quote = attribute + 7;
    char mark = text[quote];
    // Example: for level="asInvoker" the mark is '"', close is the next '"', and the nine
    // characters between are replaced; an unquoted value is refused.
    size_t close = (mark == '"' || mark == '\'') ? text.find(mark, quote + 1) : std::string::npos;
    if (close == std::string::npos || close > elementEnd)
        throw BuildError("the stub's manifest has a requestedExecutionLevel that sfxmake cannot read");
    text.replace(quote + 1, close - quote - 1, level);
}

} // namespace

bool IsElevationLevel(const std::string &level)
{
    for (const char *known : ElevationLevels)
        if (level == known)
            return true;
    return false;
}

void BrandStub(StubImage &stub, const BrandingOptions &options, const std::string &outputName)
{
    if (!options.Any())
        return;
    // The level is checked before the stub is read, so a typo fails without touching it.
    if (!options.Elevation.empty() && !IsElevationLevel(options.Elevation))
        throw BuildError("--elevation: unknown level " + options.Elevation +
                         " (asInvoker, highestAvailable or requireAdministrator)");
    const std::vector<Resource> original = ReadStubResources(stub);
    std::vector<Resource> resources = original;
    uint16_t language = StubLanguage(resources);
    if (!options.Icon.empty())
        ReplaceIcon(resources, options.Icon, language);
    if (!options.FileVersion.empty() || !options.ProductVersion.empty() || !options.VersionStrings.empty())
        ReplaceVersion(resources, options, outputName, language);
    if (!options.Elevation.empty())
        SetElevation(resources, options.Elevation, language);
    // Options that change nothing, such as requesting the level the manifest already has, leave
    // the stub untouched.
    if (resources == original)
        return;
    // The stub takes the first marker in its file for its record, so a
    // second one anywhere would mislead it; say which input brought it.
    const std::string marker(SFX_MARKER_BYTES, SFX_MARKER_LENGTH);
    for (const Resource &resource : resources)
        if (resource.Data.find(marker) != std::string::npos)
            throw BuildError("a resource holds the bytes of the configuration record's marker; the self-extractor "
                             "would take it for its record");
    // Only here is the stub changed; every BuildError above leaves it as it was.
    ReplaceStubResources(stub, resources);
}
