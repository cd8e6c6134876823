// Thousands of damaged attachments: each extraction fails cleanly or yields a file, never crashes,
// and a failure leaves the output folder empty.
#include "attachment_fixture.h"
#include "hx_attachment_factory.h"
#include "hx_attachment_reader.h"

#include <random>

using namespace attachment_testing;
using testing_support::scratch_dir;

TEST(attachment_robustness, damaged_attachments_fail_cleanly) {
    testing_support::com_scope com;
    core_store store;
    scratch_dir dir;
    std::string content;
    for (int i = 0; i < 200; ++i) content += "entry " + std::to_string(i) + " of the register\r\n";
    testing_support::write_file(dir / L"register.txt", content);
    {
        HX_attachment_factory factory;
        std::vector<HX_key_id> keys(1);
        keys[0].set_guid(k1);
        ASSERT_TRUE(factory.add_protection_keys(keys));
        ASSERT_TRUE(factory.set_file(VD_path((dir / L"register.txt").c_str())));
        ASSERT_TRUE(factory.serialize(VD_path((dir / L"register.vda").c_str())));
    }
    const std::string sound = testing_support::read_file(dir / L"register.vda");
    const std::wstring out = dir / L"out";
    CreateDirectoryW(out.c_str(), nullptr);

    // One reader serves many extractions here, so the run stays short; each extraction is independent.
    HX_attachment_reader reader;
    std::mt19937 rng(2024);
    const char specials[] = "<>/=\"&'!?- \r\nAZaz09+";
    int extracted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = sound;
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < changes; ++k) {
            // Characters are two bytes; changes land on them (and now and then on one byte alone).
            const size_t at = (rng() % (damaged.size() / 2)) * 2 + (rng() % 16 == 0 ? 1 : 0);
            switch (rng() % 5) {
            case 0: damaged[at] = static_cast<char>(rng()); break;
            case 1: damaged[at] = specials[rng() % (sizeof specials - 1)]; if (at + 1 < damaged.size()) damaged[at + 1] = 0; break;
            case 2: damaged.erase(at, std::min<size_t>(damaged.size() - at, 2 * (1 + rng() % 64))); break;
            case 3: damaged.insert(at, std::string(1, specials[rng() % (sizeof specials - 1)]) + '\0'); break;
            default: damaged.resize(at); break;
            }
            if (damaged.size() < 4) damaged = sound.substr(0, 4);
        }
        testing_support::write_file(dir / L"damaged.vda", damaged);
        reader.set_file(VD_path((dir / L"damaged.vda").c_str()));
        const VD_path* written = reader.deserialize(out.c_str());
        const auto left = list_folder(out);
        if (written) {
            ++extracted;
            ASSERT_EQ(left.size(), 1u) << round;
            DeleteFileW(written->get_string());
        } else {
            ASSERT_TRUE(left.empty()) << round << " left " << testing_support::narrow(left[0]);
        }
    }
    // Damage outside the checked parts (the name, blanks) still extracts; most damage does not.
    EXPECT_GT(extracted, 0);
    EXPECT_LT(extracted, 3000);
}
