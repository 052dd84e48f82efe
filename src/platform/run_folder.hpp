#pragma once
// A private folder for one run of the program, and the ones that runs
// ended by force left behind.
#include <memory>
#include <string>
#include <vector>

namespace platform {

// `base`/`prefix` and six random letters or digits, readable by this user
// alone, held while the object lives so that no other run takes it for a
// leftover; removed with the files named to it when the object goes.
class RunFolder {
 public:
  // None, with the reason in `error`, when it cannot be made.
  static std::unique_ptr<RunFolder> create(const std::string& base, const std::string& prefix, std::string& error);
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::string& path() const { return path_; }
  // A file put in the folder, to be removed with it.
  void holds(const std::string& name);

 private:
  RunFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  std::vector<std::string> files_;
};

// Removes what runs that are over left under `base`: every folder named
// `prefix` and six letters or digits, owned by this user and held by no
// running program, with the files of `files` in it. A folder holding
// anything else is left whole; nothing outside such folders is touched.
void remove_left_run_folders(const std::string& base, const std::string& prefix,
                             const std::vector<std::string>& files);

}  // namespace platform
