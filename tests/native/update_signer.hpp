#pragma once
// A minisign signer for tests: a key pair made at test time and signatures
// in minisign's file format.
#include <sodium.h>

#include <string>
#include <string_view>

namespace update_signer {

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id;  // 8 bytes

  Signer() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    key_id.resize(8);
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string key_line() const {
    return to_base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  }
  // The public-key file, and its base64 as the build configures it.
  std::string key_file() const { return "untrusted comment: minisign public key\n" + key_line() + "\n"; }
  std::string configured_key() const { return to_base64(key_file()); }

  std::string sign_bytes(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return sig;
  }

  struct Options {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:tobbin.tar.gz";
    std::string key_id;  // empty: the signer's own
  };

  // The signature file's text.
  std::string sign(std::string_view message, const Options& o) const {
    std::string signed_part;
    if (o.prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      signed_part.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    } else {
      signed_part = std::string(message);
    }
    std::string sig = sign_bytes(signed_part);
    std::string line = (o.prehashed ? "ED" : "Ed") + (o.key_id.empty() ? key_id : o.key_id) + sig;
    std::string global = sign_bytes(sig + o.trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" + to_base64(line) +
           "\ntrusted comment: " + o.trusted_comment + "\n" + to_base64(global) + "\n";
  }
  std::string sign(std::string_view message) const { return sign(message, Options{}); }
};

}  // namespace update_signer
