// Path operations and splitting of strings. Paths use "/" as separator; "\" counts only as a
// one-unit root.
#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YMutableString.h"

namespace {

// A mutable copy with every run of "/" collapsed to one and a trailing "/" (not a lone one) dropped.
YSmartPtr<YMutableString> normalizedPath(YString* path) {
    // Works on a copy, so the caller's path stays unchanged. Component positions found later refer
    // to this copy and not to the original string.
    YSmartPtr<YMutableString> result = YMutableString::stringWithString(path);
    YSmartPtr<YString> slash = YSTR("/");
    YSmartPtr<YString> doubleSlash = YSTR("//");
    // One pass can leave new pairs behind: "a////b" becomes "a//b" and then "a/b". The loop
    // therefore runs until a pass replaces nothing.
    while (result->replaceOccurrencesOfString(doubleSlash, slash, 0) != 0) {
    }
    // The length is taken after the collapse. At most one trailing "/" is left by then, so
    // deleting a single unit is enough, and the length test keeps the root "/" intact.
    const uint64_t length = result->length();
    if (length > 1 && result->characterAtIndex(length - 1) == '/')
        result->deleteCharactersInRange(length - 1, 1);
    return result;
}

// Calls visit(location, length) for each component of a normalized path: "/" first for an absolute
// path, then the names between the separators.
template <class Visit>
void forEachPathComponent(YString* normalized, Visit visit) {
    // The pointer refers to the string's own units, so visit must not change that string. The
    // input must already be normalized, since "a//b" would produce an empty component between the
    // separators. "/usr/lib" gives (0, 1), (1, 3) and (5, 3).
    const char16_t* units = normalized->characters();
    const uint64_t length = normalized->length();
    uint64_t i = 0;
    if (length != 0 && units[0] == '/') {
        visit(0, 1);
        i = 1;
    }
    // Covers both the empty path, which gets no visit, and the lone "/", which has had its one
    // visit. Without it the final visit would report an empty component.
    if (i == length)
        return;
    uint64_t start = i;
    for (; i < length; ++i) {
        if (units[i] == '/') {
            visit(start, i - start);
            start = i + 1;
        }
    }
    // The last name has no separator behind it, so the loop never reports it.
    visit(start, length - start);
}

bool isRootUnit(char16_t unit) {
    return unit == '/' || unit == '\\';
}

// The index of the last unit equal to `unit` in [0, length), or kYNotFound.
uint64_t lastIndexOfUnit(YString* string, char16_t unit) {
    const char16_t* units = string->characters();
    // The test comes before the decrement, so index 0 is still examined and an empty string ends
    // the loop at once without the unsigned index wrapping.
    for (uint64_t i = string->length(); i-- > 0;) {
        if (units[i] == unit)
            return i;
    }
    return kYNotFound;
}

}  // namespace

// Empty pieces are kept at the start and in the middle but not at the end: with "," as separator,
// ",a,,b," gives "", "a", "" and "b". An empty receiver gives an empty array, and a null separator
// is treated like an empty one.
YSmartPtr<YMutableArray> YString::componentsSeparatedByString(YString* separator) {
    YSmartPtr<YMutableArray> components = YMutableArray::array();
    const uint64_t total = length();
    if (total == 0)
        return components;
    const uint64_t separatorLength = separator ? separator->length() : 0;
    // An empty separator would match everywhere without advancing: the text stays whole.
    if (separatorLength == 0) {
        components->addObject(substringWithRange(0, total));
        return components;
    }
    uint64_t position = 0;
    while (true) {
        const YRange found = rangeOfString(separator, 0, position, total - position);
        if (found.location == kYNotFound) {
            components->addObject(substringWithRange(position, total - position));
            return components;
        }
        components->addObject(substringWithRange(position, found.location - position));
        position = found.location + separatorLength;
        // A separator that ends the text stops the split here, so no empty last piece is added and
        // the next search always has at least one unit to look at.
        if (position == total)
            return components;
    }
}

// An empty receiver is handled apart because appendPathComponent would put a "/" in front: "" with
// "a" gives "a", not "/a". A null component then gives the empty string.
YSmartPtr<YString> YString::stringByAppendingPathComponent(YString* component) {
    if (length() == 0)
        return component ? component->substringWithRange(0, component->length()) : YString::string();
    YSmartPtr<YMutableString> result = YMutableString::stringWithString(this);
    result->appendPathComponent(component);
    return result;
}

YSmartPtr<YArray> YString::pathComponents() {
    YSmartPtr<YMutableString> path = normalizedPath(this);
    YSmartPtr<YMutableArray> components = YMutableArray::array();
    forEachPathComponent(path, [&](uint64_t location, uint64_t count) {
        components->addObject(path->substringWithRange(location, count));
    });
    return components;
}

// Examples: "/a/b/" gives "/a", "/a" gives "/", "a" gives the empty string, and a lone root unit
// is returned as it is.
YSmartPtr<YString> YString::stringByDeletingLastPathComponent() {
    YSmartPtr<YMutableString> path = normalizedPath(this);
    if (path->length() == 1 && isRootUnit(path->characterAtIndex(0)))
        return path;
    const uint64_t slash = lastIndexOfUnit(path, '/');
    if (slash == kYNotFound)
        return YString::string();
    // The slash at index 0 is the root itself. Taking the units before it would turn the absolute
    // path "/a" into an empty one.
    if (slash == 0)
        return YString::stringWithUTF8String("/");
    return path->substringWithRange(0, slash);
}

YSmartPtr<YString> YString::stringByDeletingPathExtension() {
    YSmartPtr<YMutableString> path = normalizedPath(this);
    const uint64_t dot = lastIndexOfUnit(path, '.');
    // Without a dot the answer is still the normalized path, so "a//b/" comes back as "a/b".
    if (dot == kYNotFound)
        return path;
    return path->substringWithRange(0, dot);
}

YSmartPtr<YString> YString::lastPathComponent() {
    YSmartPtr<YMutableString> path = normalizedPath(this);
    // Each visit overwrites the range, so the last component remains. The start value survives
    // when the path is empty and there was no visit. "/" answers "/", since the root counts as a
    // component.
    YRange last = {kYNotFound, 0};
    forEachPathComponent(path, [&](uint64_t location, uint64_t count) { last = YRange{location, count}; });
    if (last.location == kYNotFound)
        return YString::string();
    return path->substringWithRange(last.location, last.length);
}

YSmartPtr<YString> YString::pathExtension() {
    // Searching the last component alone keeps a dot in a directory name from counting: "/a.b/c"
    // has no extension, while "x.tar.gz" has "gz".
    YSmartPtr<YString> last = lastPathComponent();
    const uint64_t dot = lastIndexOfUnit(last, '.');
    if (dot == kYNotFound)
        return YString::string();
    return last->substringFromIndex(dot + 1);
}

YSmartPtr<YMutableString> YString::stringByStandardizingPath() {
    // Splitting and rejoining with the same separator leaves "//a//b/" as "/a/b". Components are
    // copied as they are, so "." and ".." are not resolved.
    return stringByJoiningPathComponents(YSTR("/"));
}

// The leading root is replaced by the separator too: with ":" as separator, "/a/b" gives ":a:b"
// and "a/b" gives "a:b".
YSmartPtr<YMutableString> YString::stringByJoiningPathComponents(YString* separator) {
    YSmartPtr<YMutableString> path = normalizedPath(this);
    YSmartPtr<YMutableString> result = YMutableString::string();
    const char16_t* units = path->characters();
    bool first = true;
    bool afterLeadingSeparator = false;
    forEachPathComponent(path, [&](uint64_t location, uint64_t count) {
        if (first && count == 1 && isRootUnit(units[location])) {
            result->appendString(separator);
            afterLeadingSeparator = true;
        } else {
            // The root has already written a separator, so the component right after it must not
            // add another; otherwise "/a" would become "//a".
            if (!first && !afterLeadingSeparator)
                result->appendString(separator);
            result->appendCharacters(units + location, count);
            afterLeadingSeparator = false;
        }
        first = false;
    });
    return result;
}

void YMutableString::appendPathComponent(YString* component) {
    const uint64_t count = length();
    // An existing trailing "/" is reused, so "a/" with "b" gives "a/b". An empty receiver does get
    // the slash and becomes "/b".
    if (count == 0 || characterAtIndex(count - 1) != '/')
        appendCharacter('/');
    appendString(component);
}

void YMutableString::removeLastPathComponent() {
    const uint64_t count = length();
    if (count == 1 && isRootUnit(characterAtIndex(0)))
        return;
    // Works in place on the raw text, without normalizing: "a/b" becomes "a", while "a/b/" loses
    // just its final slash. A string without "/" stays as it is.
    const uint64_t slash = lastIndexOfUnit(this, '/');
    if (slash != kYNotFound)
        deleteCharactersInRange(slash, count - slash);
}
