/*
 * Stores and reads the unit's Bluetooth address and drives the controller by running command line
 * tools in a shell. Commands whose output matters go through a pair like popen and pclose: the
 * open call forks the shell and records stream and child in a list under a mutex, and the close
 * call finds the child again, closes the stream and reaps it. The callers read the output line by
 * line and decide from its text or from the exit code. Some functions report a tool's failure as
 * their return value and others through *status, so check which one applies before relying on
 * either.
 */
#include "drivers/bt/bt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "drivers/pds/pds.h"
#include "sysops/sysops.h"

namespace {

// A FILE carries no process id, so the pair is kept to let the close call wait for the right
// child.
struct OpenPipe {
  FILE* stream;
  pid_t pid;
};

// Held from copying the list until the new entry is added, so two opens cannot interleave and miss
// each other's stream.
std::mutex g_pipes_mu;
std::vector<OpenPipe> g_pipes;

// Exit with 3 gives 3, and death by a signal gives -1. The value -1 is tested first because it
// means the call itself failed and is not an encoded wait status.
int exit_code(int wstatus) {
  if (wstatus == -1) return -1;
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return -1;
}

// Pairs of a command and the log line for its failure, run in this order. Output is sent to
// /dev/null, so the exit code is the only result of a step.
constexpr const char* kDutSteps[][2] = {
    {"/system/xbin/hcitool cmd 0x03 0x0003  2> /dev/null 1> /dev/null",
     "BT RIGD --> DUT - HCI reset failed.\n"},
    {"/system/xbin/hcitool cmd 0x06 0x0003  2> /dev/null 1> /dev/null",
     "BT RIGD --> DUT - enabling DUT mode failed.\n"},
    {"/system/xbin/hcitool cmd 0x03 0x001A 03  2> /dev/null 1> /dev/null",
     "BT RIGD --> DUT - enabling scans failed.\n"},
    {"/system/xbin/hcitool cmd 0x03 0x0005 02 00 02  2> /dev/null 1> /dev/null",
     "BT RIGD --> DUT - enabling auto accept connections failed.\n"},
};

constexpr const char* kScansOff = "/system/xbin/hcitool cmd 0x03 0x001A 0x00  2> /dev/null 1> /dev/null";

// A character that is not a hex digit counts as zero instead of failing, so "G1" decodes to 0x01.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::string format_address(const uint8_t a[6]) {
  // Six pairs of digits and five colons make 17 characters, plus the terminator.
  char s[18];
  std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return s;
}

}  // namespace

int rg_cmn_drv_bt_run_shell(const char* command) {
  return exit_code(platform::sys::shell(command));
}

// Runs the command with one pipe end as its standard output ("r") or standard input ("w") and
// returns the other end. Any other mode gives EINVAL before anything is created. On failure the
// result is null with errno from the failing call. Each stream returned must go to
// rg_cmn_drv_bt_pipe_close, since plain fclose would leave the child unreaped and its entry in the
// list.
FILE* rg_cmn_drv_bt_pipe_open(const char* command, const char* mode) {
  bool reading = std::strcmp(mode, "r") == 0;
  if (!reading && std::strcmp(mode, "w") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Everything the child needs is prepared before the fork: after it only
  // calls that are safe in a copy of a threaded process.
  std::string sh = platform::device_path(kBtShell);
  // execv takes pointers to non-const characters, so the command is copied into a writable string
  // that outlives the fork.
  std::string cmd = command;
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), cmd.data(), nullptr};
  int fds[2];
  // Close-on-exec keeps both ends out of programs started by other threads. In the child, dup2
  // makes a copy without the flag, and only that copy survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  std::lock_guard lock(g_pipes_mu);
  std::vector<int> others;
  for (const OpenPipe& p : g_pipes) others.push_back(fileno(p.stream));
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    errno = e;
    return nullptr;
  }
  if (pid == 0) {
    // A leftover copy of an earlier write end would keep that command from seeing the end of its
    // input. This must precede the dup2, because an earlier stream may sit on descriptor 0 or 1
    // and closing it afterwards would close the new pipe end.
    for (int fd : others) close(fd);
    int child_end = reading ? fds[1] : fds[0];
    int target = reading ? 1 : 0;
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand.
    if (child_end == target) {
      fcntl(child_end, F_SETFD, 0);
    } else {
      dup2(child_end, target);
    }
    execv(sh.c_str(), argv);
    // _exit skips the exit handlers and stdio flushing that belong to the parent. The parent sees
    // 127 as the command's exit code when it closes the pipe.
    _exit(127);
  }
  // The parent must give up the child's end: while it held a write end itself, its reads would
  // never reach end of file.
  close(reading ? fds[1] : fds[0]);
  FILE* stream = fdopen(reading ? fds[0] : fds[1], mode);
  // The child is already running here, so it has to be reaped before returning. errno is saved
  // because close and waitpid may change it.
  if (stream == nullptr) {
    int e = errno;
    close(reading ? fds[0] : fds[1]);
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    errno = e;
    return nullptr;
  }
  g_pipes.push_back({stream, pid});
  return stream;
}

// The entry leaves the list under the lock, but the wait happens after the lock is released, so a
// slow command does not hold up other opens. A stream that is not in the list is left open for its
// owner.
int rg_cmn_drv_bt_pipe_close(FILE* stream) {
  pid_t pid = -1;
  {
    std::lock_guard lock(g_pipes_mu);
    for (auto it = g_pipes.begin(); it != g_pipes.end(); ++it) {
      if (it->stream == stream) {
        pid = it->pid;
        g_pipes.erase(it);
        break;
      }
    }
  }
  if (pid < 0) return -1;
  // Closing comes before waiting: a command that reads its input ends only once it sees end of
  // file, so the other order could block forever.
  std::fclose(stream);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code(wstatus);
}

// Each line overwrites the one before, so the last remains. Without output buf is not touched,
// which is why callers clear it first. 127 means either that no pipe or child could be made or
// that the child could not start the shell.
int rg_cmn_drv_bt_run_command(const char* command, char* buf, int size) {
  rg_log_debug("BT RIGD --> executing {%s}\n", command);
  FILE* p = rg_cmn_drv_bt_pipe_open(command, "r");
  if (p == nullptr) {
    rg_log_debug("BT RIGD --> trouble executing command {%s}\n", command);
    return 127;
  }
  while (std::fgets(buf, size, p) != nullptr) {
  }
  int rc = rg_cmn_drv_bt_pipe_close(p);
  rg_log_debug("BT RIGD --> return value {%d}\n", rc);
  return rc;
}

// Disables first, ignoring that result, then judges the second output line of the enable command:
// "= 0 ok" gives 0, while "= 1 failed" or a missing line gives 1. The command's exit code is not
// consulted.
int rg_cmn_drv_bt_enable() {
  rg_log_debug("BT RIGD --> Disabling BT\n");
  rg_cmn_drv_bt_run_shell("bttest disable");
  rg_log_debug("BT RIGD --> Enabling BT\n");
  FILE* p = rg_cmn_drv_bt_pipe_open("bttest enable", "r");
  if (p == nullptr) {
    rg_log_debug("BT RIGD --> Failed LPOPEN on <bttest enable>\n");
    return 1;
  }
  char line[512];
  int result = 1;
  if (std::fgets(line, sizeof line, p) == nullptr) {
    rg_log_debug("BT RIGD --> Unable to read from pipe 1\n");
  } else if (std::fgets(line, sizeof line, p) == nullptr) {
    rg_log_debug("BT RIGD --> Unable to read from pipe 2\n");
  } else if (std::strncmp(line, "= 0", 3) != 0) {
    rg_log_debug("BT RIGD --> Unable to enable BT <%s>\n", line);
  } else {
    result = 0;
  }
  rg_cmn_drv_bt_pipe_close(p);
  return result;
}

// The return value alone carries the outcome; status must not be null but is never written. The
// first failing step ends the sequence, and the steps before it stay in effect.
int rg_cmn_drv_bt_enter_dut_mode(uint32_t* status, bool log_start) {
  if (status == nullptr) return 1;
  if (log_start) rg_log_debug("BT RIGD --> DUT mode: starting firmware download\n");
  rg_cmn_drv_bt_enable();
  char line[127];
  for (const auto& step : kDutSteps) {
    line[0] = '\0';
    if (rg_cmn_drv_bt_run_command(step[0], line, sizeof line) != 0) {
      rg_log_debug("%s", step[1]);
      return 1;
    }
  }
  rg_log_debug("BT RIGD --> firmware download done; device in DUT mode (status=%d)\n", 0);
  return 0;
}

int RG_CMN_DRV_BT_set_test_mode(uint32_t mode, uint32_t* status) {
  (void)mode;
  return rg_cmn_drv_bt_enter_dut_mode(status, false);
}

// Flag 0 enters DUT mode. Any other flag enables the controller and turns scans off, and on that
// path status is neither checked nor written.
int RG_CMN_DRV_BT_start_firmware(uint32_t flag, uint32_t* status) {
  rg_log_debug("BT RIGD --> RG_CMN_DRV_BT_start_firmware\n");
  if (flag == 0) {
    rg_log_debug("BT RIGD --> Calling DUT MODE\n");
    return rg_cmn_drv_bt_enter_dut_mode(status, true);
  }
  int result = rg_cmn_drv_bt_enable();
  if (result == 0) {
    rg_log_debug("BT RIGD --> Disabling scans\n");
    char line[127] = {};
    if (rg_cmn_drv_bt_run_command(kScansOff, line, sizeof line) != 0) {
      rg_log_debug("BT RIGD --> DUT - disabling scans failed.\n");
      result = 1;
    }
  }
  return result;
}

int RG_CMN_DRV_BT_terminate_bt(uint32_t* status) {
  if (status == nullptr) return 1;
  rg_cmn_drv_bt_run_shell("bttest disable");
  *status = 0;
  return 0;
}

// The packet holds the opcode low byte first, then a parameter length, then the parameters.
// *status is also an input: the reply is copied out only when it is 0 on entry. The result is 1
// for a null pointer or a reply under six characters, and 0 otherwise.
int RG_CMN_DRV_BT_send_HCI_cmd(const uint8_t* packet, uint32_t len, uint8_t* out, uint32_t* out_len,
                               uint32_t* status) {
  if (packet == nullptr || out == nullptr || out_len == nullptr || status == nullptr) return 1;
  rg_log_debug("BT RIGD --> hci cmd\n");
  rg_log_debug("BT RIGD --> hci cmd building command\n");
  uint32_t n = len > 126 ? 126 : len;
  for (uint32_t i = 0; i < n; ++i) rg_log_debug("BT RIGD <%02X>\n", packet[i]);
  rg_log_debug("BT RIGD --> len <%d>\n", static_cast<int>(len));

  // Bytes the packet does not hold count as zero; parameters never come
  // from beyond its end.
  uint16_t opcode = static_cast<uint16_t>((n > 0 ? packet[0] : 0) | (n > 1 ? packet[1] << 8 : 0));
  uint32_t plen = n > 2 ? packet[2] : 0;
  uint32_t avail = n > 3 ? n - 3 : 0;
  // The claimed length is cut to what is present: a packet that says 10 but holds two parameter
  // bytes sends two.
  if (plen > avail) plen = avail;
  // A parameter takes five characters, as in "0xAB ", and at most 123 fit in a packet cut to 126
  // bytes; the 64 hold the tool path and opcode.
  char cmd[64 + 5 * 126];
  // The upper six bits are the group and the lower ten the command: bytes 03 0C form 0x0C03,
  // printed as 0x03 0x0003.
  int w = std::snprintf(cmd, sizeof cmd, "%s cmd 0x%02X 0x%04X ", kBtHcitool, opcode >> 10,
                        opcode & 0x3ff);
  for (uint32_t i = 0; i < plen && w > 0 && static_cast<size_t>(w) < sizeof cmd; ++i) {
    w += std::snprintf(cmd + w, sizeof cmd - static_cast<size_t>(w), "0x%02X ", packet[3 + i]);
  }
  rg_log_debug("HCI CMD comeon = <%s>\n", cmd);

  char line[127] = {};
  FILE* p = rg_cmn_drv_bt_pipe_open(cmd, "r");
  if (p == nullptr) {
    std::printf("trouble executing command {%s}\n", cmd);
    std::fflush(stdout);
  } else {
    char next[127];
    while (std::fgets(next, sizeof next, p) != nullptr) {
      rg_log_debug("FGETS %s ", next);
      // Lines starting with a space hold the hex dump and are packed: "  01 03 0C 00" becomes
      // "01030C00". Other lines are kept as they are, and the last line read is the one decoded.
      if (next[0] == ' ') {
        size_t k = 0;
        for (size_t i = 0; next[i] != '\0'; ++i) {
          if (next[i] != ' ' && next[i] != '\r' && next[i] != '\n') next[k++] = next[i];
        }
        next[k] = '\0';
      }
      std::memcpy(line, next, sizeof line);
    }
    rg_cmn_drv_bt_pipe_close(p);
  }
  size_t text_len = std::strlen(line);
  if (text_len < 6) {
    rg_log_debug("BT RIGD --> hci cmd response is too short {%s}\n", line);
    return 1;
  }
  rg_log_debug("BT RIGD --> resp data = <%s>\n", line);
  rg_log_debug("BT RIGD --> rsp_data_len=%u\n", static_cast<unsigned>(text_len));
  rg_log_debug("BT RIGD --> back - \n");
  for (size_t i = 0; i < text_len && i < 20; ++i) {
    rg_log_debug("%02X ", static_cast<unsigned char>(line[i]));
  }
  rg_log_debug("\n");
  // Two digits make a byte and an odd last digit is dropped. Line holds at most 126 characters, so
  // no more than 63 bytes come out.
  if (*status == 0) {
    size_t bytes = text_len / 2;
    if (bytes > kBtHciReplySize) bytes = kBtHciReplySize;
    for (size_t i = 0; i < bytes; ++i) {
      out[i] = static_cast<uint8_t>(hex_value(line[2 * i]) << 4 | hex_value(line[2 * i + 1]));
    }
    *out_len = static_cast<uint32_t>(bytes);
  }
  return 0;
}

// Success is read from the text "1 received"; the exit code is only logged. *status becomes 0, or
// -1 as an unsigned value, or 127 when the pipe could not be opened.
int RG_CMN_DRV_BT_l2cap_echo_request(const uint8_t address[6], const uint8_t extra[3],
                                     uint32_t* status) {
  (void)extra;
  if (address == nullptr || status == nullptr) return 1;
  std::string cmd = "/system/xbin/l2ping -c 1 " + format_address(address);
  rg_log_debug("Executing {%s}\n", cmd.c_str());
  FILE* p = rg_cmn_drv_bt_pipe_open(cmd.c_str(), "r");
  if (p == nullptr) {
    rg_log_debug("trouble executing command\n");
    *status = 127;
    return 0;
  }
  char line[512];
  bool received = false;
  // Reads on after a match, so the tool can finish writing before its pipe is closed.
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (std::strstr(line, "1 received") != nullptr) received = true;
  }
  rg_log_debug("Done executing {%s}\n", cmd.c_str());
  int result = 0;
  if (received) {
    rg_log_debug("l2ping echo received.\n");
  } else {
    rg_log_debug("No response to l2ping echo\n");
    result = -1;
  }
  rg_log_debug("Return = %d\n", result);
  int rc = rg_cmn_drv_bt_pipe_close(p);
  rg_log_debug("Return = %d\n", rc);
  rg_log_debug("BT RIGD --> L2PING executing\n");
  rg_log_debug("BT RIGD --> L2PING return value = %d\n", result);
  *status = static_cast<uint32_t>(result);
  return 0;
}

int RG_CMN_DRV_BT_device_pairing(const uint8_t address[6], const char chars[4], uint32_t* status) {
  if (address == nullptr || chars == nullptr || status == nullptr) return 1;
  // The characters go into a shell command line: letters and digits only.
  for (int i = 0; i < 4; ++i) {
    // Plain range tests do not depend on the locale and also reject bytes that are negative as
    // char.
    char c = chars[i];
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) {
      *status = 1;
      return 0;
    }
  }
  std::string target = format_address(address) + " " + std::string(chars, 4);
  // The semicolon runs the second command whatever the first returned, so the list of connections
  // decides, not the exit code of the connect.
  std::string cmd = "/system/xbin/hcitool cc " + target + "; /system/xbin/hcitool con";
  rg_log_debug("exec_cmd = %s\n", cmd.c_str());
  FILE* p = rg_cmn_drv_bt_pipe_open(cmd.c_str(), "r");
  if (p == nullptr) {
    rg_log_debug("TROUBLe executing command\n");
    *status = 127;
    return 0;
  }
  char line[512];
  int result = -1;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (std::strstr(line, "< ACL ") != nullptr) {
      result = 0;
      break;
    }
  }
  rg_log_debug(result == 0 ? "Connection established.\n" : "Could not establish connection\n");
  rg_cmn_drv_bt_pipe_close(p);
  *status = static_cast<uint32_t>(result);
  return 0;
}

// *status starts at 1 and turns 0 only when both the file and the update marker are written. If
// the marker fails, the new address is already in place although *status stays 1.
int RG_CMN_DRV_BT_write_mac(const uint8_t mac[6], uint32_t* status) {
  static const char* const op = "RG_CMN_DRV_BT_write_mac";
  if (mac == nullptr || status == nullptr) return 1;
  *status = 1;
  // Replaced whole with the owner and mode the Bluetooth service reads it
  // by: a failure never leaves half an address.
  RgReplaceResult r = rg_replace_file(kBtMacFile, std::span(mac, 6), kPdsFileMode);
  if (!r.ok()) {
    if (r.failed == RgReplaceStep::kOpen) {
      rg_log_error("%s(%d) Failed to open MAC file %s errno %d (%s)", op, __LINE__, kBtMacFile, r.error,
                   std::strerror(r.error));
    } else if (r.failed == RgReplaceStep::kClose) {
      rg_log_error("%s(%d) Failed to close bt MAC file errno %d (%s)", op, __LINE__, r.error,
                   std::strerror(r.error));
    } else {
      rg_log_error("%s(%d) Failed to write bt MAC file errno %d (%s)", op, __LINE__, r.error,
                   std::strerror(r.error));
    }
    return 0;
  }
  if (rg_cmn_drv_pdb_set_update_marker(op) != 0) return 0;
  *status = 0;
  return 0;
}

// A short file still fills the leading bytes of mac: three bytes are stored for a three-byte file,
// with *status 1. Callers must therefore check *status before using mac. A failed close also sets
// it to 1.
int RG_CMN_DRV_BT_read_mac(uint8_t mac[6], uint32_t* status) {
  if (mac == nullptr || status == nullptr) return 1;
  rg_log("Get BT mac address");
  // Never through a link or a FIFO put in the address file's place.
  RgUniqueFd fd;
  if (rg_path_open(kBtMacFile, O_RDONLY, 0, kRgPathNoLinkedFile, &fd) != 0) {
    rg_log_error("Cannot open bt_bdaddr for reading mac");
    *status = 1;
    return 0;
  }
  *status = 0;
  ssize_t n = read(fd.get(), mac, 6);
  if (n != 6) {
    rg_log_error("Cannot read 6 bytes from mac file, return %d", static_cast<int>(n));
    *status = 1;
  }
  if (fd.close() != 0) {
    rg_log_error("Could not properly close file");
    *status = 1;
  }
  return 0;
}
