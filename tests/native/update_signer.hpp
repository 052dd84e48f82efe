/*
 * Builds signed update fixtures for tests. Signer makes a fresh Ed25519 key pair with libsodium
 * and writes public-key and signature texts in minisign's layout. make_tar_gz packs entries into a
 * gzip-compressed tar held in a string through libarchive. package_manifest wraps a package URL
 * and signature text into the JSON manifest the updater reads. A test builds a package with
 * make_tar_gz, signs its bytes with Signer::sign and places that text in package_manifest;
 * configured_key gives the matching public key in the form the updater is configured with.
 */
#pragma once
// A minisign signer for tests: a key pair made at test time and signatures
// in minisign's file format; and the update packages and manifests it signs.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace update_signer {

// Encodes with the standard alphabet and padding. sodium_base64_ENCODED_LEN counts the NUL that
// sodium_bin2base64 writes, so the buffer is one byte longer than the text: 3 input bytes give a
// length of 5, leaving 4 characters.
inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Holds one key pair for its whole lifetime; each Signer gets fresh keys and a random key_id, so
// two Signers stand for different keys.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Eight random bytes written after the two-letter algorithm tag, both in the key line and in
  // each signature line.
  std::string key_id;  // 8 bytes

  Signer() {
    // sodium_init must succeed before crypto_sign_keypair and randombytes_buf are used; a negative
    // result aborts the test process instead of going on without keys.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    key_id.resize(8);
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string key_line() const {
    // "Ed", the 8-byte id and the 32-byte public key make 42 bytes, which encode to 56 base64
    // characters.
    return to_base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  }
  // The public-key file, and its base64 as the build configures it.
  std::string key_file() const { return "untrusted comment: minisign public key\n" + key_line() + "\n"; }
  // The whole key file, comment line and newlines included, is base64-encoded a second time; the
  // test fixture passes this as the updater's pubkey.
  std::string configured_key() const { return to_base64(key_file()); }

  // Returns a raw 64-byte detached Ed25519 signature of exactly the given bytes; the length
  // out-pointer is null because the size is fixed.
  std::string sign_bytes(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return sig;
  }

  struct Options {
    // True signs a BLAKE2b digest of the message and tags the line "ED"; false signs the message
    // itself and tags it "Ed".
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:tobbin.tar.gz";
    // A non-empty id is written into the signature line in place of the signer's own, while the
    // signing key stays sk.
    std::string key_id;  // empty: the signer's own
  };

  // The signature file's text.
  std::string sign(std::string_view message, const Options& o) const {
    std::string signed_part;
    if (o.prehashed) {
      // crypto_generichash_BYTES_MAX is 64, so the signed part is the 64-byte BLAKE2b hash of the
      // whole message.
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      signed_part.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    } else {
      signed_part = std::string(message);
    }
    std::string sig = sign_bytes(signed_part);
    // Tag, 8-byte key id and 64-byte signature give 74 bytes, which encode to 100 base64
    // characters.
    std::string line = (o.prehashed ? "ED" : "Ed") + (o.key_id.empty() ? key_id : o.key_id) + sig;
    // The second signature covers the raw first signature followed by the trusted comment, so
    // changing the comment breaks only the last line.
    std::string global = sign_bytes(sig + o.trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" + to_base64(line) +
           "\ntrusted comment: " + o.trusted_comment + "\n" + to_base64(global) + "\n";
  }
  // Prehashed, with the signer's own key id and the default trusted comment.
  std::string sign(std::string_view message) const { return sign(message, Options{}); }
};

// A .tar.gz built in memory.
struct TarEntry {
  enum Kind { file, dir, symlink, hardlink };
  // Content and link default to empty and kind to a regular file, so {"path", "text"} makes a
  // file.
  TarEntry(std::string p, std::string c = "", Kind k = file, std::string l = "")
      : path(std::move(p)), content(std::move(c)), kind(k), link(std::move(l)) {}
  std::string path;
  std::string content;
  Kind kind;
  // Target path for symlink and hardlink entries; other kinds ignore it.
  std::string link;
  // Applied only to regular files: directories get 0755 and symlinks 0777 whatever this holds.
  unsigned perm = 0755;
};
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  // The write callback appends each compressed block to out, so the archive is built entirely in
  // memory.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        // Reporting all n bytes as written tells libarchive the block was fully consumed.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.kind == TarEntry::dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.kind == TarEntry::symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (e.kind == TarEntry::hardlink) {
      // A hardlink entry gets a regular file type and a link target, but no size and no
      // permissions.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.link.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.perm);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    // Only files carry data; directories, symlinks and hardlinks are headers alone.
    if (e.kind == TarEntry::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the last gzip data into out; it must come before free and before out is
  // returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// An update manifest offering `version` for linux-x86_64 at `url`.
inline nlohmann::json package_manifest(const std::string& version, const std::string& notes, const std::string& url,
                                       const std::string& signature) {
  // Only the linux-x86_64 platform is present, and pub_date is a fixed text whatever the version.
  return nlohmann::json{{"version", version},
                        {"notes", notes},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
}

}  // namespace update_signer
