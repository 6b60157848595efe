// Work in a child process on Windows, which has no fork: the child is this program started
// again with the work's arguments (CreateProcess), its standard output a pipe that carries
// the report back. The parent polls the pipe against a deadline and ends a child that
// overruns it.
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "host/dynamic_library.h"
#include "host/win32_text.h"
#include "tools/validate/isolated_run.h"

namespace vorbel {

namespace {

using namespace isolated_detail;

// One argument as the C runtime splits a command line back into argv: quotes around text
// with blanks or quotes, and backslashes doubled where a quote follows them.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (auto it = argument.begin();; ++it) {
    size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

const char* ExceptionName(DWORD code) {
  switch (code) {
    case 0xC0000005u:
      return "access violation";
    case 0xC00000FDu:
      return "stack overflow";
    case 0xC000001Du:
      return "illegal instruction";
    case 0xC0000096u:
      return "privileged instruction";
    case 0xC0000094u:
      return "integer division by zero";
    case 0xC0000095u:
      return "integer overflow";
    case 0xC000008Eu:
      return "floating-point division by zero";
    case 0xC0000090u:
      return "invalid floating-point operation";
    case 0xC0000374u:
      return "heap corruption";
    case 0xC0000409u:
      return "stack buffer overrun";
    case 0x80000003u:
      return "breakpoint";
    default:
      return nullptr;
  }
}

std::string DescribeEnd(DWORD code, bool timedOut, int timeoutSeconds) {
  if (timedOut) return "did not finish within " + std::to_string(timeoutSeconds) + " s";
  // Exception codes have both top bits set (errors) or the top bit alone (warnings).
  if ((code & 0x80000000u) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    const char* name = ExceptionName(code);
    return std::string("crashed: exception ") + hex + (name ? std::string(" (") + name + ")" : "");
  }
  return "ended without a result, exit code " + std::to_string(code) +
         " (an exit from the module; see stderr)";
}

// A copy of the handle that a child may inherit, or null.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Reads what the pipe holds now without blocking; false once the pipe is closed and empty.
bool ReadAvailable(HANDLE pipe, std::string& text) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD got = 0;
    const DWORD want = available < sizeof buffer ? available : DWORD{sizeof buffer};
    if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) return false;
    text.append(buffer, got);
  }
}

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* info) {
  const DWORD code = info != nullptr && info->ExceptionRecord != nullptr
                         ? info->ExceptionRecord->ExceptionCode
                         : 0xC0000005u;
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

ChildReport RunIsolated(const IsolatedWork& isolated, int timeoutSeconds) {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string program = detail::RunningProgramPath();
  if (program.empty()) return AllFailed(isolated.expected, "cannot tell this program's path");
  std::wstring commandLine = Quote(detail::Widen(program));
  for (const std::string& argument : isolated.childArguments) {
    commandLine += L" " + Quote(detail::Widen(argument));
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    return AllFailed(isolated.expected, "no pipe for the child process");
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);  // the child keeps only its end
  // The child's messages (the module's, a failed check of its own) go where ours go.
  HANDLE errorCopy = Inheritable(GetStdHandle(STD_ERROR_HANDLE));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = writeEnd;
  startup.hStdError = errorCopy;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (errorCopy != nullptr) CloseHandle(errorCopy);
  if (!started) {
    CloseHandle(readEnd);
    return AllFailed(isolated.expected, "could not start a child process (error " +
                                            std::to_string(GetLastError()) + ")");
  }
  CloseHandle(process.hThread);

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool open = true;
  bool timedOut = false;
  for (;;) {
    if (open) open = ReadAvailable(readEnd, text);
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      if (open) ReadAvailable(readEnd, text);  // what it wrote just before it ended
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      break;
    }
    Sleep(2);
  }
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);

  ChildReport report = Decode(text);
  AddMissing(report, isolated.expected,
             !timedOut && code == 0 ? "the check reported nothing"
                                    : DescribeEnd(code, timedOut, timeoutSeconds));
  return report;
}

namespace isolated_detail {

void PrepareChildProcess() {
  // A crash ends the child at once with the exception's code as its exit code, which the
  // parent reads; no error dialog and no debugger may keep it waiting.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&EndOnCrash);
  _setmode(_fileno(stdout), _O_BINARY);  // the records' line ends as written
}

}  // namespace isolated_detail

}  // namespace vorbel
