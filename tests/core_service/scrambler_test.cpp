// The transport form of core requests and replies.
#include "hx_scrambler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Checks that scrambled text has the expected length and character range, comes back unchanged,
// and is refused when no text could have produced it. Both directions hand out a buffer that must
// go back through free_text, so the helpers put it in a text_ptr at once and return std::wstring
// copies. The scrambling helper reports a failure itself, while the unscrambling one returns the
// HRESULT because some tests expect an error.
struct text_deleter {
    void operator()(wchar_t* p) const { HX_scrambler::free_text(p); }
};
using text_ptr = std::unique_ptr<wchar_t, text_deleter>;

std::wstring scramble(const std::wstring& text) {
    wchar_t* out = nullptr;
    EXPECT_HR(S_OK, HX_scrambler::scramble(text.c_str(), &out));
    text_ptr owned(out);
    return out ? std::wstring(out) : std::wstring();
}

HRESULT unscramble(const std::wstring& text, std::wstring& plain) {
    wchar_t* out = nullptr;
    const HRESULT hr = HX_scrambler::unscramble(text.c_str(), &out);
    text_ptr owned(out);
    // On a null result the caller's string stays as it was, which lets a test tell an empty text
    // from no text.
    if (out) plain = out;
    return hr;
}

// Every character from 1 to 0xFFFF occurs somewhere, so each bit of the chain is exercised.
std::wstring sample(size_t n) {
    std::wstring text;
    // The remainder lies between 0 and 0xFFFE, so adding 1 keeps NUL out; a NUL would end the text
    // early at c_str. For i = 0 the character is 0xFF00.
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<wchar_t>(1 + (i * 7919 + 0xFEFF) % 0xFFFF));
    return text;
}

TEST(scrambler, lengths_grow_by_one_character_per_run_of_fifteen) {
    // A text of n characters grows by n / 15 rounded up: 15 gives 15 + 1 = 16, 16 gives 16 + 2 =
    // 18, and 31 gives 31 + 3 = 34.
    const struct { size_t in, out; } cases[] = {{0, 0}, {1, 2}, {14, 15}, {15, 16}, {16, 18}, {30, 32}, {31, 34}};
    for (const auto& c : cases) EXPECT_EQ(c.out, scramble(sample(c.in)).size()) << c.in;
}

TEST(scrambler, round_trips_every_length_and_stays_in_the_lifted_range) {
    for (size_t n = 0; n <= 400; ++n) {
        const std::wstring text = sample(n);
        const std::wstring wire = scramble(text);
        for (wchar_t c : wire) {
            ASSERT_GE(c, HX_scrambler::offset) << n;
            ASSERT_LE(c, HX_scrambler::offset + 0x7FFF) << n;  // never NUL, never a surrogate
        }
        std::wstring back;
        ASSERT_HR(S_OK, unscramble(wire, back)) << n;
        ASSERT_EQ(text, back) << n;
    }
}

TEST(scrambler, chains_so_equal_characters_do_not_repeat) {
    const std::wstring wire = scramble(L"aaaaaaaa");
    EXPECT_NE(wire[0], wire[1]);
    // Eight characters become nine, so the comparison leaves the extra one out.
    EXPECT_NE(std::wstring(L"aaaaaaaa"), wire.substr(0, 8));
}

TEST(scrambler, null_arguments_are_invalid) {
    wchar_t* out = nullptr;
    EXPECT_HR(E_INVALIDARG, HX_scrambler::scramble(nullptr, &out));
    EXPECT_HR(E_INVALIDARG, HX_scrambler::scramble(L"x", nullptr));
    EXPECT_HR(E_INVALIDARG, HX_scrambler::unscramble(nullptr, &out));
    EXPECT_HR(E_INVALIDARG, HX_scrambler::unscramble(L"x", nullptr));
    EXPECT_EQ(nullptr, out);
}

TEST(scrambler, empty_text_maps_to_empty_text) {
    EXPECT_EQ(L"", scramble(L""));
    std::wstring back = L"unchanged";
    EXPECT_HR(S_OK, unscramble(L"", back));
    EXPECT_EQ(L"", back);
}

TEST(scrambler, rejects_texts_no_scrambling_produces) {
    const std::wstring good = scramble(L"<?xml version=\"1.0\"?>");
    std::wstring back;
    const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // 16 characters carry 15; 17 characters carry nothing that a text maps to.
    EXPECT_EQ(invalid, unscramble(scramble(sample(15)) + HX_scrambler::offset, back)) << "a length no text maps to";
    // Length is no ground for refusal here: this text has 27 characters, which is what 25 scramble
    // to (25 + 2). The characters themselves must give it away.
    EXPECT_EQ(invalid, unscramble(L"plain text, never scrambled", back));
    std::wstring bad_carrier = good;
    // The 21 characters of the text make a run of 15 and one of 6, so the last carrier serves six
    // characters, and setting all 15 of its bits also sets some that belong to none.
    bad_carrier.back() = static_cast<wchar_t>(HX_scrambler::offset + 0x7FFF);  // bits past the last run
    EXPECT_EQ(invalid, unscramble(bad_carrier, back));
}

}  // namespace
