#include "server/verify/verify_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <new>

#include "common/rg_dir.h"
#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr uint8_t kActionList = 0;
constexpr uint8_t kActionDigests = 1;
constexpr size_t kExpressionBudget = 255;
constexpr size_t kBudgetReserve = 3;
constexpr size_t kNameUnits = 256;
constexpr size_t kReadBufferSize = 8192;
// Match-engine steps (each on the order of a millisecond) one file name may
// take: a name needs a few at most, while a backtracking pattern such as
// "(.*)+x" would otherwise hold the command for hours.
constexpr int32_t kMatchStepLimit = 50;
// What all the names of one list command may take together: many names
// each near the step limit must not pass the command's 10 s time-out.
// Names met once it is spent count as no match.
constexpr std::chrono::milliseconds kMatchBudget{5000};

// The verification list: paths in the order found; files before `next`
// have been processed.
struct VerifyList {
  std::vector<std::string> paths;
  size_t next = 0;
  size_t left() const { return paths.size() - next; }
};

// Two stations (or a command thread that outlived its time-out) must not
// walk the list at once.
std::mutex g_mu;
VerifyList g_list;

// The matching budget of the list command in progress (under g_mu).
struct MatchClock {
  std::chrono::milliseconds budget = kMatchBudget;
  std::chrono::steady_clock::time_point end;
  bool spent = false;
};
MatchClock g_match;

void pending(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void pending(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_cmn_drv_vset_error_string(RgDrvModule::kVerify, fmt, ap);
  va_end(ap);
}


bool name_matches(URegularExpression* re, const std::string& name) {
  if (!g_match.spent && std::chrono::steady_clock::now() >= g_match.end) {
    g_match.spent = true;
    rg_log_error("the match budget of %d ms is spent, names from %s on count as no match",
                 static_cast<int>(g_match.budget.count()), name.c_str());
  }
  if (g_match.spent) return false;
  UChar text[kNameUnits + 1];
  u_uastrncpy(text, name.c_str(), static_cast<int32_t>(kNameUnits));
  text[kNameUnits] = 0;
  UErrorCode st = U_ZERO_ERROR;
  uregex_setText(re, text, -1, &st);
  if (U_FAILURE(st)) {
    rg_log_error("uregex_setText failed for %s: %s", name.c_str(), u_errorName(st));
    return false;
  }
  UBool m = uregex_matches(re, 0, &st);
  if (st == U_REGEX_TIME_OUT) {
    rg_log_error("%s hit the match limit, counted as no match", name.c_str());
    return false;
  }
  if (U_FAILURE(st)) {
    rg_log_error("uregex_matches failed for %s: %s", name.c_str(), u_errorName(st));
    return false;
  }
  return m != 0;
}

// SHA-1 of one file (a phone path); false with the pending text set.
bool sha1_file(const std::string& path, uint8_t digest[SHA_DIGEST_LENGTH]) {
  // Walked again, not trusted from the listing: a link or a FIFO put in
  // the file's place since then is never hashed or waited on.
  RgUniqueFd fd;
  if (int e = rg_path_open(path, O_RDONLY, 0, kRgPathAnywhere, &fd); e != 0) {
    pending("can't open %s errno = %d (%s)", path.c_str(), e, std::strerror(e));
    return false;
  }
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kReadBufferSize]);
  if (!buf) {
    pending("bufsz %u is too big", static_cast<unsigned>(kReadBufferSize));
    return false;
  }
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), kReadBufferSize);
    if (n < 0) {
      int e = errno;
      if (e == EAGAIN || e == EINTR) continue;
      pending("read %s failed, errno = %d (%s)", path.c_str(), e, std::strerror(e));
      return false;
    }
    if (n == 0) break;
    SHA1_Update(&ctx, buf.get(), static_cast<size_t>(n));
  }
  SHA1_Final(digest, &ctx);
  return true;
}

struct Digest {
  uint8_t sha1[SHA_DIGEST_LENGTH];
  std::string path;
};

struct RegexCloser {
  void operator()(URegularExpression* r) const { uregex_close(r); }
};

void scan_failed(RgResponseBuilder* b, const char* pattern) {
  rg_rsp_driver_failed(b, RG_VERIFY_get_error_string, "Failed to scan pattern: %s", pattern);
}

void build_list(RgRequest* req, RgResponseBuilder* b) {
  const uint32_t n = rg_req_get_remaining(req);
  const uint8_t* raw = rg_req_get_cursor_ptr(req);
  if (n == 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "input pattern must be specified");
    return;
  }
  if (n > kRgVerifyPatternMax) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Too long string for pattern matching, max is %d",
                     static_cast<int>(kRgVerifyPatternMax));
    return;
  }
  if (raw[n - 1] != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "input pattern must be null terminated");
    return;
  }
  const std::string pattern(reinterpret_cast<const char*>(raw));
  rg_verify_clear_file_list();

  const size_t slash = pattern.rfind('/');
  std::string directory;
  std::string expression;
  bool ok = false;
  if (slash == std::string::npos) {
    pending("the input pattern must contain at least one '/'");
  } else if (slash + 1 == pattern.size()) {
    pending("the input pattern must contain file name pattern");
  } else {
    directory = slash == 0 ? "/" : pattern.substr(0, slash);
    ok = rg_verify_make_expression(pattern.substr(slash + 1), &expression);
  }
  if (!ok) {
    rg_log_error("analysis input pattern failed");
    scan_failed(b, pattern.c_str());
    return;
  }
  rg_log("reg_pattern: \"%s\"", expression.c_str());
  rg_log("path: \"%s\"", directory.c_str());
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<URegularExpression, RegexCloser> re(
      uregex_openC(expression.c_str(), 0, nullptr, &st));
  if (U_FAILURE(st) || !re) {
    pending("cannot compile pattern \"%s\", %s", expression.c_str(), u_errorName(st));
    scan_failed(b, pattern.c_str());
    return;
  }
  uregex_setTimeLimit(re.get(), kMatchStepLimit, &st);
  int error = 0;
  int count = rg_verify_content_gen_file_list(directory.c_str(), re.get(), &error);
  if (error) {
    rg_log_error("rg_verify_content_gen_file_list error happened");
    rg_verify_clear_file_list();
    scan_failed(b, pattern.c_str());
    return;
  }
  rg_log("%d files found", count);
  if (!rg_rsp_alloc_data(b, 4)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_rsp_put_u32(b, static_cast<uint32_t>(count));
}

// Digests of the next `count` files of the list, moving past each one
// done; false (with the pending text set) at the first that fails.
bool collect_digests(uint32_t count, std::vector<Digest>* done) {
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& path = g_list.paths[g_list.next];
    Digest d;
    if (!sha1_file(path, d.sha1)) {
      rg_log_error("can't generate SHA1 for %s", path.c_str());
      return false;
    }
    ++g_list.next;
    rg_log("%s\t%s", rg_verify_hex(d.sha1, sizeof d.sha1).c_str(), path.c_str());
    rg_log("%d files left to proceed", static_cast<int>(g_list.left()));
    d.path = path;
    done->push_back(std::move(d));
  }
  return true;
}

// The count, then each digest and its path with the zero; the last file
// processed comes first.
void answer_digests(RgResponseBuilder* b, const std::vector<Digest>& done) {
  size_t size = 4;
  for (const Digest& d : done) size += SHA_DIGEST_LENGTH + d.path.size() + 1;
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(size))) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_rsp_put_u32(b, static_cast<uint32_t>(done.size()));
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    rg_rsp_put_bytes(b, it->sha1, sizeof it->sha1);
    rg_rsp_put_bytes(b, it->path.c_str(), it->path.size() + 1);
  }
}

void digests(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 5, b)) return;
  uint32_t count = rg_req_get_u32(req);
  if (count == 0 || count > g_list.left()) count = static_cast<uint32_t>(g_list.left());
  rg_log("%d files will be add to SHA1 list", static_cast<int>(count));

  std::vector<Digest> done;
  const bool failed = !collect_digests(count, &done);
  if (failed) {
    rg_rsp_driver_failed(b, RG_VERIFY_get_error_string, "Failed to get SHA1 list");
  } else {
    answer_digests(b, done);
  }
  if (failed || rg_rsp_is_failure(b) || g_list.left() == 0) rg_verify_clear_file_list();
}

}  // namespace

std::string rg_verify_hex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 0x0f]);
  }
  return s;
}

bool rg_verify_make_expression(const std::string& name_part, std::string* expression) {
  std::string out = "^";
  size_t remaining = kExpressionBudget - out.size();
  for (char c : name_part) {
    if (remaining <= kBudgetReserve) {
      pending("the file name pattern is too long to procceed!");
      return false;
    }
    if (c == '*') {
      out += ".*";
      remaining -= 2;
    } else if (c == '.') {
      out += "\\.";
      remaining -= 2;
    } else {
      out.push_back(c);
      remaining -= 1;
    }
  }
  out += "$";
  *expression = std::move(out);
  return true;
}

namespace {

// One folder of the walk, by descriptor: entries are looked at where they
// were listed, and a subfolder is entered only as the folder it was seen
// to be.
void gen_list_at(int dir_fd, const std::string& dir, URegularExpression* pattern, int* error_flag) {
  std::vector<std::string> names;
  if (int e = rg_dir_sorted_names(dir_fd, &names); e != 0) {
    pending("can't scan dir: %s errno = %d (%s)", dir.c_str(), e, std::strerror(e));
    *error_flag = 1;
    return;
  }
  for (const std::string& name : names) {
    if (*error_flag) break;
    const std::string path = rg_path_join(dir, name);
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      pending("can't stat %s errno = %d (%s)", path.c_str(), e, std::strerror(e));
      *error_flag = 1;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      RgUniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) {
        int e = errno;
        pending("can't scan dir: %s errno = %d (%s)", path.c_str(), e, std::strerror(e));
        *error_flag = 1;
        break;
      }
      gen_list_at(sub.get(), path, pattern, error_flag);
    } else if (S_ISREG(st.st_mode)) {
      if (name_matches(pattern, name)) {
        g_list.paths.push_back(path);
        rg_log("found %s", path.c_str());
        rg_log("%d files found so far", static_cast<int>(g_list.paths.size()));
      } else {
        rg_log("%s not match pattern", path.c_str());
      }
    } else {
      rg_log("ignore special file %s", path.c_str());
    }
  }
}

}  // namespace

int rg_verify_content_gen_file_list(const char* directory, URegularExpression* pattern,
                                    int* error_flag) {
  if (*error_flag) {
    rg_log("something wrong happened, do nothing");
    return static_cast<int>(g_list.paths.size());
  }
  g_match.end = std::chrono::steady_clock::now() + g_match.budget;
  g_match.spent = false;
  RgUniqueFd dir;
  if (int e = rg_path_open(directory, O_RDONLY | O_DIRECTORY, 0, kRgPathAnywhere, &dir); e != 0) {
    pending("can't scan dir: %s errno = %d (%s)", directory, e, std::strerror(e));
    *error_flag = 1;
    return static_cast<int>(g_list.paths.size());
  }
  gen_list_at(dir.get(), directory, pattern, error_flag);
  return static_cast<int>(g_list.paths.size());
}

void rg_verify_set_match_budget_for_test(std::chrono::milliseconds budget) {
  std::lock_guard lock(g_mu);
  g_match.budget = budget.count() > 0 ? budget : kMatchBudget;
}

void rg_verify_clear_file_list() {
  g_list.paths.clear();
  g_list.paths.shrink_to_fit();
  g_list.next = 0;
}

std::vector<std::string> rg_verify_pending_files() {
  std::lock_guard lock(g_mu);
  return {g_list.paths.begin() + static_cast<std::ptrdiff_t>(g_list.next), g_list.paths.end()};
}

void rg_verify_handle(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  const uint8_t action = rg_req_get_u8(req);
  rg_log("VERIFY opcode = %d", action);
  if (action != kActionList && action != kActionDigests) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter in RIGD req : %d ", action);
    return;
  }
  std::lock_guard lock(g_mu);
  // A text left over from an earlier request must not join this answer.
  char stale[kRgDrvErrorTextSize];
  RG_VERIFY_get_error_string(sizeof stale, stale);
  if (action == kActionList) {
    build_list(req, b);
  } else {
    digests(req, b);
  }
}

extern "C" void RG_VERIFY_handler_main(RgRequest* req) { rg_rsp_run(req, rg_verify_handle); }
