#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YDictionary;
class YMutableDictionary;
class YMutableString;
class YNumber;
class YString;

// A parsed URL of the form scheme "://" [user [":" password] "@"] host [":" port] path ["?" query]
// ["#" fragment]. Only that form (with "//" after the scheme) is understood.
//
// Immutable: there are no setters, so a URL may be read from any thread. Components are held as
// given; only the path is stored percent-decoded (UTF-8, "+" as a space), the others exactly as
// written. An IPv6 host keeps its brackets. No component is escaped again on output, so a path
// holding "%", "?", "#" or "+" does not survive absoluteString and parsing back.
//
// Text handed to URLWithString is untrusted: parsing never asserts, it answers null.
Y_STATICS(YURL);

class YURL final : public YInherits<YObject, YURL_statics::typeNameVal> {
public:
    // Parses the text; null when it is null or not of the form above. The port is the one written,
    // else the scheme's default port, else null; a port above 65535 (or beyond 64 bits) makes the
    // text no URL. A path whose escapes do not decode as UTF-8 makes it no URL either. A single "/"
    // after the scheme logs "notimpl".
    static YSmartPtr<YURL> URLWithString(YString* text);
    // Holds exactly these objects (any may be null), neither copied nor checked; no fragment and no
    // default port.
    static YSmartPtr<YURL> URLWithComponents(YString* scheme,
                                             YString* host,
                                             YNumber* port,
                                             YString* path,
                                             YString* query,
                                             YString* user,
                                             YString* password);

    // 80 for "http" and "ws", 443 for "https" and "wss", 5900 "vnc", 22 "ssh", 3389 "rdp" (exact,
    // case-sensitive match) as a new int32 number; null for any other scheme or none.
    static YSmartPtr<YNumber> defaultPortForScheme(YString* scheme);
    // key=value pairs joined by "&", key and value percent-escaped in UTF-8 (space as "+"), in the
    // dictionary's order; keys that are not strings are skipped, and a value that is not a non-empty
    // string gives the key alone. The empty string for a null or empty dictionary.
    static YSmartPtr<YMutableString> queryStringWithParameters(YDictionary* parameters);

    YSmartPtr<YString> scheme() const { return m_scheme; }
    YSmartPtr<YString> host() const { return m_host; }
    YSmartPtr<YNumber> port() const { return m_port; }
    YSmartPtr<YString> path() const { return m_path; }
    YSmartPtr<YString> query() const { return m_query; }
    YSmartPtr<YString> queryString() const { return m_query; }
    YSmartPtr<YString> user() const { return m_user; }
    YSmartPtr<YString> password() const { return m_password; }
    YSmartPtr<YString> fragment() const { return m_fragment; }

    // The whole URL; the port only when it differs from the scheme's default, the path decoded.
    YSmartPtr<YMutableString> absoluteString();
    // The request target: the path (or "/"), then "?" query and "#" fragment when not empty.
    YSmartPtr<YMutableString> relativeString();
    // The key=value pairs of the query, then those of the fragment (split at "&", "+" as a space,
    // percent-decoded in UTF-8; a later pair replaces an earlier one of the same key). Pairs
    // without "=" or with a malformed escape are skipped. Null when there is neither a query nor
    // a fragment.
    YSmartPtr<YMutableDictionary> parameters();

    // Equal to another URL with the same absoluteString, and hashed by that string too;
    // description "<url: ...>"; copy parses absoluteString again (null when that does not parse);
    // mutableCopy null.
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

private:
    YURL() = default;

    YSmartPtr<YString> m_scheme;
    YSmartPtr<YString> m_host;
    YSmartPtr<YNumber> m_port;
    YSmartPtr<YString> m_query;
    YSmartPtr<YString> m_path;
    YSmartPtr<YString> m_user;
    YSmartPtr<YString> m_password;
    YSmartPtr<YString> m_fragment;
};
