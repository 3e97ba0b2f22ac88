#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"

#include <gtest/gtest.h>

namespace {

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

}  // namespace

TEST(VKClipboardTest, ItemsFromDictionary) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    EXPECT_EQ(clipboard->types()->count(), 0u);

    YSmartPtr<YMutableDictionary> withData = YMutableDictionary::dictionary();
    withData->setObjectForKey(YData::dataWithBytes("hi", 2), str("data"));
    YSmartPtr<YMutableDictionary> promise = YMutableDictionary::dictionary();
    YSmartPtr<YMutableDictionary> notData = YMutableDictionary::dictionary();
    notData->setObjectForKey(str("text, not data"), str("data"));
    YSmartPtr<YMutableDictionary> form = YMutableDictionary::dictionary();
    form->setObjectForKey(withData, str("public.utf8-plain-text"));
    form->setObjectForKey(promise, str("public.png"));
    form->setObjectForKey(notData, str("public.html"));
    form->setObjectForKey(str("not an item"), str("public.rtf"));

    clipboard->setItemsFromDictionary(form);
    EXPECT_EQ(clipboard->types()->count(), 3u);
    YSmartPtr<YData> data = clipboard->dataForType(str("public.utf8-plain-text"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), 2u);
    EXPECT_EQ(clipboard->dataForType(str("public.png")).get(), nullptr);
    EXPECT_NE(clipboard->itemForType(str("public.png")), nullptr);
    EXPECT_EQ(clipboard->dataForType(str("public.html")).get(), nullptr);
    EXPECT_EQ(clipboard->itemForType(str("public.rtf")), nullptr);

    // Replaces, not merges.
    YSmartPtr<YMutableDictionary> other = YMutableDictionary::dictionary();
    other->setObjectForKey(promise, str("public.jpeg"));
    clipboard->setItemsFromDictionary(other);
    EXPECT_EQ(clipboard->types()->count(), 1u);
    EXPECT_EQ(clipboard->itemForType(str("public.utf8-plain-text")), nullptr);
}
