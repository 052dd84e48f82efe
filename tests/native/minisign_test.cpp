/*
 * Checks minisign-style key parsing and signature checking against keys and signatures made by the
 * test Signer. The key tests give parse_public_key the signer's key in three textual forms and
 * then a set of malformed texts. The verify tests sign one message in prehashed and legacy modes,
 * raw and base64, and expect verify_signature to accept those and refuse each altered variant.
 * verify_signature yields a value that tests false on acceptance and true, with a text, on
 * refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "build_config.hpp"
#include "update_signer.hpp"
#include "updates/updates.hpp"

namespace {

using update_signer::Signer;
using update_signer::to_base64;

updates::PublicKey key_of(const std::string& text) {
  auto key = updates::parse_public_key(text);
  // A Failure is reported without stopping the test, and std::get then throws
  // std::bad_variant_access, which gtest records as an error of the test.
  if (auto* f = std::get_if<updates::Failure>(&key)) ADD_FAILURE() << f->text;
  return std::get<updates::PublicKey>(key);
}

TEST(MinisignKey, AcceptsTheKeyFileItsBase64AndTheKeyLine) {
  Signer s;
  for (const std::string& form : {s.key_file(), s.configured_key(), s.key_line()}) {
    auto key = key_of(form);
    // The key id is compared as its 8 raw bytes and the key as 32 bytes, for each of the three
    // forms.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.key_id), 8), s.key_id) << form;
    EXPECT_EQ(0, std::memcmp(key.key, s.pk, 32)) << form;
  }
}

TEST(MinisignKey, TheBuildsConfiguredKeyParses) {
  EXPECT_EQ(std::string(build_config::kUpdatePubkey).size(), 152u);
  EXPECT_FALSE(updates::failed(updates::parse_public_key(build_config::kUpdatePubkey)));
}

TEST(MinisignKey, RefusesKeysThatAreNotEd25519Keys) {
  Signer s;
  std::string pk(reinterpret_cast<const char*>(s.pk), 32);
  const std::string cases[] = {
      "",
      "not base64 at all!",
      to_base64("Ed" + s.key_id + pk.substr(0, 31)),  // short
      to_base64("ED" + s.key_id + pk),                // signature algorithm, not a key
      "untrusted comment: only a comment\n",
  };
  for (const auto& text : cases) EXPECT_TRUE(updates::failed(updates::parse_public_key(text))) << text;
}

TEST(MinisignVerify, AcceptsPrehashedAndLegacySignaturesRawOrBase64) {
  Signer s;
  auto key = key_of(s.configured_key());
  const std::string message = "package bytes \x01\x02";
  for (bool prehashed : {true, false}) {
    Signer::Options o;
    o.prehashed = prehashed;
    std::string sig = s.sign(message, o);
    for (const std::string& form : {sig, to_base64(sig)}) {
      auto bad = updates::verify_signature(key, message, form);
      EXPECT_FALSE(bad) << prehashed << " " << (bad ? bad->text : "");
    }
  }
}

TEST(MinisignVerify, RefusesWhatWasNotSignedByTheKey) {
  Signer s, other;
  auto key = key_of(s.configured_key());
  const std::string message = "the package";
  std::string good = s.sign(message);

  std::string flipped = message;
  // Byte 3 of "the package" is the space, 0x20; flipping its low bit turns it into '!', 0x21.
  flipped[3] ^= 0x01;

  Signer::Options wrong_id;
  wrong_id.key_id = std::string(8, 'x');

  // The trusted comment changed after signing.
  std::string tampered = good;
  // The 20 replaced characters are exactly the old "timestamp:1700000000", so only the comment's
  // digits change while the signature bytes stay as they were.
  tampered.replace(tampered.find("timestamp:1700000000"), 20, "timestamp:1800000000");

  // Another key's signature carrying our key id.
  Signer::Options ours;
  ours.key_id = s.key_id;
  std::string forged = other.sign(message, ours);

  struct Case {
    const char* name;
    std::string message, signature;
  } cases[] = {
      {"flipped byte", flipped, good},
      {"wrong key id", message, s.sign(message, wrong_id)},
      {"tampered trusted comment", message, tampered},
      {"other key", message, forged},
      {"truncated", message, good.substr(0, good.find("trusted comment"))},
      {"not a signature", message, "hello"},
      {"empty", message, ""},
  };
  for (const auto& c : cases) EXPECT_TRUE(updates::verify_signature(key, c.message, c.signature)) << c.name;
}

}  // namespace
