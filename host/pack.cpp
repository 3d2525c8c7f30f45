/*
 * Turns an opened library into a Pack by resolving its factory entry point, calling it and
 * querying the returned object for IMpFactory. Module creation is then forwarded to that factory.
 * It also converts text between UTF-8 and UTF-16, the form createObject passes identifiers in.
 */
#include "pack.h"

#include "error.h"

namespace qv
{

std::unique_ptr<Pack> Pack::load(const std::string& path)
{
    return fromLibrary(DynamicLibrary::open(path), path);
}

std::unique_ptr<Pack> Pack::fromLibrary(std::unique_ptr<DynamicLibrary> library,
                                        const std::string& path)
{
    // With no entry point, the library throws here before any Pack exists.
    auto getFactory = reinterpret_cast<MpGetFactoryFn>(library->symbol(MP_FACTORY_EXPORT_NAME));
    if (!getFactory)
        throw Error(path + ": not a module pack (no " MP_FACTORY_EXPORT_NAME ")");
    void* unknown = nullptr;
    // A failing result and a null object are both treated as no factory.
    if (getFactory(&unknown) != mp::ResultOk || !unknown)
        throw Error(path + ": the entry point returned no factory");
    void* factory = nullptr;
    // The return value of queryInterface is ignored; only a non-null factory pointer counts as
    // success.
    static_cast<mp::IMpUnknown*>(unknown)->queryInterface(mp::IID_IMpFactory, &factory);
    if (!factory)
        throw Error(path + ": the factory does not implement IMpFactory");
    std::unique_ptr<Pack> pack(new Pack());
    pack->library_ = std::move(library);
    pack->factory_ = static_cast<mp::IMpFactory*>(factory);
    pack->path_ = path;
    return pack;
}

int32_t Pack::createObject(const std::u16string& id, int32_t subType, mp::IMpUnknown* host,
                           void** outObject) const
{
    return factory_->createModuleObject(id.c_str(), subType, host, outObject);
}

std::u16string toUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t len;
        // The lead byte gives the sequence length and its payload bits; e.g. 0xE2 has top nibble
        // 0xE, so len is 3 and cp starts as 0x2. A stray continuation byte or an invalid lead
        // becomes U+FFFD on its own.
        if (c < 0x80)
            cp = c, len = 1;
        else if ((c >> 5) == 0x6)
            cp = c & 0x1F, len = 2;
        else if ((c >> 4) == 0xE)
            cp = c & 0x0F, len = 3;
        else if ((c >> 3) == 0x1E)
            cp = c & 0x07, len = 4;
        else
            cp = 0xFFFD, len = 1;
        if (len > 1)
        {
            // A sequence cut off by the end of the text becomes a single U+FFFD and consumes every
            // remaining byte.
            if (i + len > text.size())
            {
                cp = 0xFFFD;
                len = text.size() - i;
            }
            else
            {
                // Only the low six bits of each following byte are taken; their top bits are not
                // checked.
                for (size_t k = 1; k < len; ++k)
                    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        i += len;
        // Code points above the Basic Multilingual Plane become a surrogate pair; e.g. U+1F600
        // minus 0x10000 is 0xF600, giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
        else
        {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string toUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char32_t cp = text[i];
        // A high surrogate followed by a low one combines into one code point, and the extra ++i
        // consumes both units.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
        {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (cp >= 0xD800 && cp < 0xE000)
        {
            cp = 0xFFFD; // unpaired surrogate
        }
        // The code point's size picks one to four UTF-8 bytes; e.g. U+00E9 is below 0x800, giving
        // 0xC3 0xA9.
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800)
        {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace qv
