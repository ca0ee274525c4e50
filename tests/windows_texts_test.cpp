// The Windows program's own texts take exactly the placeholders their rows declare.
#include <gtest/gtest.h>

#include "format.h"
#include "windows_texts.h"

namespace {

TEST(WindowsTexts, EveryTextTakesItsPlaceholders) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(WindowsText::Count); ++i) {
    const Texts& texts = TextOf(static_cast<WindowsText>(i));
    EXPECT_FALSE(texts.japanese.empty()) << i;
    EXPECT_EQ(Placeholders(texts.japanese), texts.placeholders) << i << ": " << texts.japanese;
  }
}

}  // namespace
