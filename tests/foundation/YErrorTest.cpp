/*
 * Checks how YError and YException build their description from a code, a text or a user info
 * dictionary, and that an error keeps a reference to the dictionary it was given. Each test builds
 * an object, then compares the text that errorUtf8 takes from it.
 */
#include "foundation/YError.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"

namespace {

// A null object, a null description and null bytes each give an empty string, so a missing text
// shows up as a failed comparison.
std::string errorUtf8(YObject* object) {
    YSmartPtr<YString> text = object ? object->description() : nullptr;
    const char* bytes = text ? text->UTF8String() : nullptr;
    return bytes ? bytes : "";
}

TEST(YErrorTest, CodeWithoutUserInfo) {
    YSmartPtr<YError> error = YError::errorWithCode(-506, nullptr);
    EXPECT_EQ(error->code(), -506);
    EXPECT_FALSE(error->userInfo());
    EXPECT_EQ(errorUtf8(error), "<YError: -506>");
    // Without a stored text the human-readable text is the description.
    EXPECT_EQ(errorUtf8(error->humanReadableText()), "<YError: -506>");
}

TEST(YErrorTest, TextErrorCarriesItsText) {
    YSmartPtr<YString> text = YString::stringWithUTF8String("disk on fire");
    YSmartPtr<YError> error = YError::errorWithText(text);
    EXPECT_EQ(error->code(), -1);
    ASSERT_TRUE(error->userInfo());
    EXPECT_EQ(error->humanReadableText().get(), static_cast<YObject*>(text.get()));
    // The user info follows the code with no separator.
    std::string description = errorUtf8(error);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(description.rfind("<YError: -1", 0), 0u);
    EXPECT_NE(description.find("disk on fire"), std::string::npos);
    EXPECT_EQ(description.back(), '>');
}

TEST(YErrorTest, UserInfoIsRetained) {
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    YSmartPtr<YError> error = YError::errorWithCode(-9, info);
    // One reference is the local pointer's and one the error's; dropping the error brings the
    // count back to 1.
    EXPECT_EQ(info->retainCount(), 2);
    EXPECT_EQ(error->userInfo().get(), static_cast<YDictionary*>(info.get()));
    error = nullptr;
    EXPECT_EQ(info->retainCount(), 1);
}

TEST(YExceptionTest, DescriptionAppendsWhatIsPresent) {
    YSmartPtr<YException> e(new YException(YSTR("Name"), nullptr, nullptr));
    EXPECT_EQ(errorUtf8(e), "<YException Name");
    YSmartPtr<YException> both(new YException(YSTR("Name"), YSTR("Reason"), nullptr));
    EXPECT_EQ(errorUtf8(both), "<YException NameReason");
    EXPECT_EQ(both->reason().get(), YSTR("Reason").get());
}

}  // namespace
