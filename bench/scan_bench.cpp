// The image folder pass with the fast block transfer chosen: the scan of a folder of 10,000 files
// and the checks of 1 GiB of images, each read through once for its CRC. Compared with `cat`
// reading the same files, and its peak memory measured at two image sizes (it must not grow with
// them). Everything is made under /tmp and deleted afterwards.
//
// Usage: scan_bench [MiB of images, default 1024] [files, default 10000]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/flash_src_ui_form.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The images a pass reads for their CRC (project 45: its own boot loaders, no amss header), and
// the PC Suite image, which takes the remainder.
const std::vector<std::string> kCrcImages = {"fsbl.mbn",     "dbl.mbn",     "osbl.mbn",  "amss.mbn",
                                             "all.mbn",      "dsp1.mbn",    "dsp2.mbn",  "apps.mbn",
                                             "appsboot.mbn", "cfgdata.mbn", "nandimage", "efs.mbn"};

void WriteFile(const fs::path& path, std::uint64_t size, std::uint8_t seed) {
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  while (size > 0) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(size, block.size()));
    out.write(block.data(), n);
    size -= static_cast<std::uint64_t>(n);
  }
}

struct Folder {
  fs::path root;
  std::vector<std::string> files;  // every file of the image folder
  std::uint64_t imageBytes = 0;
};

Folder Make(const fs::path& root, std::uint64_t mib, int fileCount) {
  Folder f{root, {}, 0};
  const fs::path images = root / "images";
  fs::create_directories(images);
  const std::uint64_t each = mib * 1048576 * 4 / 5 / kCrcImages.size();
  const std::uint64_t pcSuite = mib * 1048576 - each * kCrcImages.size();
  std::uint8_t seed = 1;
  for (const auto& name : kCrcImages) {
    WriteFile(images / name, each, seed++);
    f.files.push_back((images / name).string());
  }
  WriteFile(images / "suite.iso", pcSuite, seed++);
  f.files.push_back((images / "suite.iso").string());
  f.imageBytes = mib * 1048576;
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"partition.mbn", 512}, {"appshd.mbn", 1024}, {"appsboothd.mbn", 256}}) {
    WriteFile(images / name, size, seed++);
    f.files.push_back((images / name).string());
  }
  std::ofstream(images / "nprg9x15.hex") << ":0200000400807A\r\n:0400000001020304F2\r\n"
                                         << ":00000001FF\r\n";
  f.files.push_back((images / "nprg9x15.hex").string());
  // The rest: small files that match no image name, in folders of 100.
  for (int i = static_cast<int>(f.files.size()); i < fileCount; ++i) {
    const fs::path dir = images / ("d" + std::to_string(i / 100));
    fs::create_directories(dir);
    const fs::path file = dir / ("file" + std::to_string(i) + ".dat");
    WriteFile(file, 256, static_cast<std::uint8_t>(i));
    f.files.push_back(file.string());
  }
  return f;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// `cat` of every file into /dev/null.
double CatSeconds(const Folder& f) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("cat"));
  for (const auto& file : f.files) argv.push_back(const_cast<char*>(file.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = Seconds(start);
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

struct PassResult {
  double seconds = 0;
  long peakKiB = 0;
  bool passed = false;
};

// One pass in a child process of its own, so that its peak memory is its own.
PassResult Pass(const Folder& f) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    corvane::TFlashSrcUiForm form;
    form.TempFilesDir = (f.root / "work").string();
    form.MessageBoxHandler = [](const corvane::MessageBoxRequest& r) {
      std::fprintf(stderr, "box: %s", r.text.c_str());
      return corvane::kIdOk;
    };
    auto& c = form.Config;
    c.ProjectNumber = 45;
    c.BlockSize = 1024;
    c.bFastSpeedDownload = 1;
    c.bBootloader = c.bAMSSFile = c.bPhoneImage = c.bDSP = c.bAppsImageAndBootloader = 1;
    c.bCfgdata = c.bRawAppsEFS = c.bEFS = c.bPCSuite = c.bCDROM = 1;
    const auto start = std::chrono::steady_clock::now();
    form.LoadImageFiles((f.root / "images").string());
    PassResult r{Seconds(start), 0, !form.ImageChecksFailed()};
    (void)!write(pipefd[1], &r, sizeof r);
    _exit(0);
  }
  close(pipefd[1]);
  PassResult r;
  (void)!read(pipefd[0], &r, sizeof r);
  close(pipefd[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.peakKiB = usage.ru_maxrss;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
  char pattern[] = "/tmp/corvane-scan-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  fs::create_directories(root / "work");
  fs::copy_file(CORVANE_HEXTOBIN_LIBRARY, root / "work" / "HexToBin.dll");

  std::printf("files  images  pass (best of 3)  cat (best of 3)  pass/cat  peak RSS of the pass\n");
  for (const std::uint64_t size : {mib / 4, mib}) {
    fs::remove_all(root / "images");
    const Folder f = Make(root, size, files);
    CatSeconds(f);  // both measured with the files in the page cache
    double pass = 1e9, cat = 1e9;
    long peak = 0;
    for (int round = 0; round < 3; ++round) {
      const PassResult r = Pass(f);
      if (!r.passed) {
        std::fprintf(stderr, "the pass failed\n");
        fs::remove_all(root);
        return 1;
      }
      pass = std::min(pass, r.seconds);
      peak = std::max(peak, r.peakKiB);
      cat = std::min(cat, CatSeconds(f));
    }
    std::printf("%5zu  %4llu MiB  %8.3f s  %8.3f s  %5.2fx  %ld KiB\n", f.files.size(),
                static_cast<unsigned long long>(size), pass, cat, pass / cat, peak);
  }
  fs::remove_all(root);
  return 0;
}
