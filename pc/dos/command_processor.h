// COMMAND.COM, the machine's command processor: the file on the machine's
// own drive Z: that stands for the host shell, and how its command tail and
// the PROMPT variable become the host shell's arguments and prompt.
#pragma once
#include <string>
#include <vector>

namespace pc {

// The host shell behind COMMAND.COM (DOORPC_SHELL); empty is /bin/sh.
void SetHostShell(const std::string& shell);
// The host file of Z:\COMMAND.COM, "" when there is none.
std::string CommandProcessorHost();
// The host shell's arguments for a command tail: "/C command" runs one
// command with `sh -c` (a .BAT file named first runs as the host script it
// is); a tail of nothing but options is an interactive shell.
std::vector<std::string> HostShellArguments(const std::string& tail, bool& interactive);
// PROMPT's $ codes as the host shell's prompt: $p the directory, $g ">", $l
// "<", $b "|", $q "=", $_ a line break, $e ESC, $$ "$", $n the drive; others
// vanish, and nothing of the text reaches the shell's own expansions.
std::string HostShellPrompt(const std::string& prompt);
// The startup file of an interactive host shell, in which EXIT in any case
// ends the shell, as COMMAND.COM takes its commands: the shell is pointed at
// it in `argv` and `env` (ENV; bash's --rcfile), and an ENV the environment
// had before runs after it. Returns the host file to remove once the shell
// has ended, "" when none could be made (the shell then runs without it).
std::string AddShellStartup(std::vector<std::string>& argv, std::vector<std::string>& env);
// Words of a command tail, split at blanks and tabs.
std::vector<std::string> SplitCommandWords(const std::string& s);

// Drive Z: with COMMAND.COM in a directory of its own, unless a setting gave
// the drive a directory. The directory is made when Z: is first used and
// removed at shut-down.
void MakeMachineDrive();
void RemoveMachineDrive();

}  // namespace pc
