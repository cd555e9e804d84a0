// The shipped policy files: every vendor loads, its phrasebook survives its
// own rules, read-only diagnostics pass and state changes are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/policy/check.hpp"
#include "velmora/policy/engine.hpp"
#include "velmora/policy/policy_file.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::policy {
namespace {

namespace fs = std::filesystem;
using inventory::DeviceVendor;
using inventory::parse_device_vendor;

// The policies are read from the source tree, so the tests judge the YAML files as they are
// checked out. Both the engine and the direct file read in the first test use this folder and
// therefore see the same text.
const fs::path k_folder = fs::path(VELMORA_SOURCE_DIR) / "policies";

// The engine is loaded on the first call and kept in a function-local static, so the tests of one
// process share one load. Callers get a const reference and cannot change what the next test sees.
const PolicyEngine& shipped() {
  static const PolicyEngine engine = [] {
    auto e = load_shipped_policies(k_folder);
    // An ASSERT macro would not compile here, because it returns void from the enclosing function
    // while this lambda has to return an engine. The failure is therefore recorded as non-fatal,
    // and the default-constructed engine below stands in. It is charged to whichever test makes
    // the first call; later calls in the same process do not repeat the load error.
    if (!e) ADD_FAILURE() << e.error().text();
    return e ? std::move(*e) : PolicyEngine{};
  }();
  return engine;
}

// Two readings of the same files are compared: the vendor names and rule views come from the
// loaded engine, while each phrasebook is also parsed straight from its YAML file. A difference
// between the two means the loader changed or dropped something on the way.
TEST(ShippedPolicies, EveryVendorLoadsAndKeepsItsPhrasebook) {
  std::vector<std::string> vendors;
  for (const auto& v : policy_engine_snapshot(shipped())) vendors.emplace_back(v.text());
  // The comparison below depends on order, so the names are sorted first. Plain string order puts
  // a prefix ahead of its longer forms: cisco_ios, then cisco_ios_xe, then cisco_ios_xr. A new
  // vendor has to be added to the expected list at its sorted place.
  std::ranges::sort(vendors);
  // The match is exact in both directions: a vendor that fails to register and one that registers
  // unexpectedly both break it. The local_shell vendor is absent from this list, which the last
  // expectation of the second test relies on. A mismatch does not stop the test, and the loop
  // below then runs over the vendors that did load.
  EXPECT_EQ(vendors, (std::vector<std::string>{"arista_eos", "cisco_ios", "cisco_ios_xe", "cisco_ios_xr", "junos",
                                               "linux", "nxos", "pan_os", "unifi"}));
  for (const auto& name : vendors) {
    SCOPED_TRACE(name);
    // The file is named after the vendor's text form, so junos is read from junos.yaml. Parsing it
    // here without the engine gives the phrasebook as written, before the vendor's own rules have
    // had a say.
    const auto file = parse_policy_yaml(velmora::testing::read_file(k_folder / (name + ".yaml")));
    // This is fatal because the result is dereferenced below. It ends the whole test, so the
    // vendors after this one in sorted order stay unchecked until the file parses.
    ASSERT_TRUE(file.has_value());
    const auto view = vendor_policy_view(shipped(), parse_device_vendor(name));
    ASSERT_TRUE(view.has_value());
    EXPECT_FALSE(view->warning.has_value());
    EXPECT_EQ(view->precedence, Precedence::block_wins);
    // The file's side is normalized first, so that only a real loss counts as a difference and not
    // mere notation. The whole lists are compared, so a single missing entry is enough to fail.
    EXPECT_EQ(view->phrasebook, normalize_phrasebook(file->phrasebook)) << "an entry is refused by its own rules";
    // The equality above would also hold for two empty phrasebooks; this lower bound rules that
    // out.
    EXPECT_GE(view->phrasebook.size(), 5u);
    // Shipped patterns are anchored at the start of the stage.
    for (const auto* list : {&view->allowed, &view->blocked, &view->pipe_allowed}) {
      // Only the first character is looked at. Alternatives belong in a group behind the anchor,
      // as in ^(a|b), since in ^a|b the anchor would bind the first branch alone. The block
      // patterns for pipe stages are not part of this check: the nxos pattern \s-o\b, expected in
      // the second test, has to match in the middle of a stage.
      for (const auto& p : *list) EXPECT_TRUE(p.starts_with("^")) << p;
    }
  }
}

// One row of the table below. The pointers refer to string literals or to the constants that
// follow, so nothing is owned. The vendor has to be a name that parse_device_vendor understands,
// and the reason is compared as a whole text, which pins down the rule that refused the command as
// well as the refusal itself.
struct Case {
  const char* vendor;
  const char* command;
  const char* reason;  // nullptr: allowed
};

// This reason quotes no pattern, and the same words are expected for junos and linux, so it does
// not vary with the vendor's lists as the "matched" reasons do.
const char* const k_redirect = "blocked: output redirection ('>' / '>>') writes to the device filesystem";
// Expected when a command hits no block pattern but no allow pattern covers it either. On linux,
// "iptables -L -v --numeric" passes while "iptables -F" ends here: the program name alone earns
// nothing, its arguments have to fit too.
const char* const k_no_match = "default-deny: no allowed match";
// The same default for a stage behind a pipe. For cisco_ios, "format" is in the list of blocked
// commands, yet "show run | format x" is expected to give this reason, so a pipe stage is reported
// against the pipe lists. On linux, "sort -rnk 3" passes as a stage while "sort -o /tmp/x" falls
// through to here.
const char* const k_pipe_no_match = "pipe stage default-deny: no allowed match";

// The rows also fix which rule speaks first. On junos, "request system reboot" fits the blocked
// pattern that begins ^(req|cl as well as the pipe pattern ^req(u(e(s(t)?)?)?)?\b, and the pipe
// reason is the one expected, although the command has no pipe. The same holds for "sudo reboot"
// on linux. Quotes do not shield a bar from that check: match "a|save b" is cut at the inner bar,
// and the piece starting with save is refused.
TEST(ShippedPolicies, ReadOnlyAllowedStateChangesRefused) {
  // Nested optional groups cover a command's abbreviations: wr(i(t(e)?)?)?\b accepts wr, wri, writ
  // and write, and the closing \b rejects longer words. The same \b lets "ip -br addr" pass on
  // linux, because add is followed by another letter there, while "ip a add ..." is caught. Case
  // is ignored: "ss -K" is expected to match [kd]. Patterns appear here with doubled backslashes,
  // so \\b stands for \b in the policy.
  const std::vector<Case> cases = {
      // Junos
      {"junos", "show interfaces terse", nullptr},
      {"junos", "sh route 0.0.0.0/0 exact", nullptr},
      {"junos", "show configuration | display set | match ge-0/0/1", nullptr},
      {"junos", "show log messages | last 20 | no-more", nullptr},
      {"junos", "ping 192.0.2.1 count 5 rapid", nullptr},
      {"junos", "traceroute 192.0.2.1", nullptr},
      {"junos", "configure",
       "blocked: matched ^(conf|edit\\b|commit\\b|rollback\\b|load\\b|set\\b|delete\\b|activate\\b|deactivate\\b|copy\\b|rename\\b|replace\\b|insert\\b)"},
      {"junos", "request system reboot", "pipe stage blocked (quote-agnostic): matched ^req(u(e(s(t)?)?)?)?\\b"},
      {"junos", "clear bgp neighbor all",
       "blocked: matched ^(req|cl(e(a(r)?)?)?\\b|rest|sta(r(t)?)?\\b|op\\b|test\\b|monitor\\b|debug\\b|run\\b|cli\\b|save\\b|lock\\b|unlock\\b)"},
      {"junos", "start shell",
       "blocked: matched ^(req|cl(e(a(r)?)?)?\\b|rest|sta(r(t)?)?\\b|op\\b|test\\b|monitor\\b|debug\\b|run\\b|cli\\b|save\\b|lock\\b|unlock\\b)"},
      {"junos", "file copy /var/tmp/a scp://h/a", "blocked: matched ^file (copy|delete|rename|archive|link)\\b"},
      {"junos", "show configuration | save /var/tmp/x",
       "pipe stage blocked (quote-agnostic): matched ^s(a(v(e)?)?)?\\b"},
      {"junos", "show version | tee /var/tmp/x", "pipe stage blocked (quote-agnostic): matched ^te(e)?\\b"},
      {"junos", "show version | request message all message hi",
       "pipe stage blocked (quote-agnostic): matched ^req(u(e(s(t)?)?)?)?\\b"},
      {"junos", "show version > /var/tmp/x", k_redirect},
      {"junos", "show version | match \"a|save b\"", "pipe stage blocked (quote-agnostic): matched ^s(a(v(e)?)?)?\\b"},
      // Cisco IOS and IOS XE
      {"cisco_ios", "sh ip int br", nullptr},
      {"cisco_ios", "SHO IP ROUTE 10.0.0.0", nullptr},
      {"cisco_ios", "show running-config | section interface", nullptr},
      {"cisco_ios", "show logging | i %LINK", nullptr},
      {"cisco_ios", "trace 192.0.2.1", nullptr},
      {"cisco_ios", "ping 192.0.2.1 repeat 5", nullptr},
      {"cisco_ios", "conf t",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|era|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|deb|und|cl(e(a(r)?)?)?\\b)"},
      {"cisco_ios", "wr mem",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|era|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|deb|und|cl(e(a(r)?)?)?\\b)"},
      {"cisco_ios", "copy run start",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|era|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|deb|und|cl(e(a(r)?)?)?\\b)"},
      {"cisco_ios", "reload",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|era|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|deb|und|cl(e(a(r)?)?)?\\b)"},
      {"cisco_ios", "debug ip packet",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|era|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|deb|und|cl(e(a(r)?)?)?\\b)"},
      {"cisco_ios", "clear counters",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|era|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|deb|und|cl(e(a(r)?)?)?\\b)"},
      {"cisco_ios", "show run | redirect tftp://192.0.2.9/x",
       "pipe stage blocked (quote-agnostic): matched ^r(e(d(i(r(e(c(t)?)?)?)?)?)?)?\\b"},
      {"cisco_ios", "show run | append flash:x",
       "pipe stage blocked (quote-agnostic): matched ^a(p(p(e(n(d)?)?)?)?)?\\b"},
      {"cisco_ios", "show tech | tee flash:x", "pipe stage blocked (quote-agnostic): matched ^t(e(e)?)?\\b"},
      {"cisco_ios", "show run | format x", k_pipe_no_match},
      {"cisco_ios", "tclsh",
       "blocked: matched ^(rename|mkdir|rmdir|format|squeeze|fsck|archive|send|telnet|ssh|connect|tclsh|event|test|license|install|upgrade|verify|crypto|enable|disable|no|do|end|terminal|term|monitor|set|service|setup|boot|request|more|dir)\\b"},
      {"cisco_ios_xe", "sh ip int br", nullptr},
      {"cisco_ios_xe", "guestshell run bash",
       "blocked: matched ^(rename|mkdir|rmdir|format|squeeze|fsck|archive|send|telnet|ssh|connect|tclsh|event|test|license|install|upgrade|verify|crypto|enable|disable|no|do|end|terminal|term|monitor|set|service|setup|boot|request|more|dir|guestshell|app-hosting|run)\\b"},
      {"cisco_ios_xe", "write erase",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|era|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|deb|und|cl(e(a(r)?)?)?\\b)"},
      // Cisco IOS XR
      {"cisco_ios_xr", "sh ipv4 int br", nullptr},
      {"cisco_ios_xr", "show bgp summary | i Established", nullptr},
      {"cisco_ios_xr", "commit",
       "blocked: matched ^(conf|commit\\b|cop(y)?\\b|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|install\\b|cl(e(a(r)?)?)?\\b|deb|und)"},
      {"cisco_ios_xr", "run ls",
       "blocked: matched ^(run|bash|admin|process|hw-module|upgrade|format|mkdir|rmdir|telnet|ssh|ftp|tftp|scp|sftp|crypto|terminal|term|monitor|set|request|rollback|load|do|dir|more|cd|cfs|write|erase)\\b"},
      {"cisco_ios_xr", "show run | file disk0:x", "pipe stage blocked (quote-agnostic): matched ^f(i(l(e)?)?)?\\b"},
      {"cisco_ios_xr", "show run | utility egrep x",
       "pipe stage blocked (quote-agnostic): matched ^u(t(i(l(i(t(y)?)?)?)?)?)?\\b"},
      // NX-OS
      {"nxos", "sh int br", nullptr},
      {"nxos", "show ip route vrf all | grep 10.0 | count", nullptr},
      {"nxos", "show interface | json", nullptr},
      {"nxos", "ping6 2001:db8::1", nullptr},
      {"nxos", "run bash",
       "blocked: matched ^(run|bash|python3?|guestshell|tclsh|tclquit|source|checkpoint|rollback|move|rename|mkdir|rmdir|gunzip|gzip|tar|zip|echo|sleep|feature|terminal|term|monitor|send|ssh|ssh6|telnet|telnet6|tftp|ftp|scp|sftp|vsh|format|system|init|do|dir|cd|locator-led|attach|test)\\b"},
      {"nxos", "show tech | email x@example.com",
       "pipe stage blocked (quote-agnostic): matched ^(r(e(d(i(r(e(c(t)?)?)?)?)?)?)?|t(e(e)?)?|a(p(p(e(n(d)?)?)?)?)?|email|vsh|python3?|bash|less|save)\\b"},
      {"nxos", "show run | sort -o bootflash:x", "pipe stage blocked (quote-agnostic): matched \\s-o\\b"},
      {"nxos", "copy running-config startup-config",
       "blocked: matched ^(conf|cop(y)?\\b|wr(i(t(e)?)?)?\\b|del(e(t(e)?)?)?\\b|rel(o(a(d)?)?)?\\b|install\\b|cl(e(a(r)?)?)?\\b|deb|und)"},
      // Arista EOS
      {"arista_eos", "sh ip int br", nullptr},
      {"arista_eos", "show interfaces | grep -i error | wc -l", nullptr},
      {"arista_eos", "show version | json", nullptr},
      {"arista_eos", "bash sudo reboot",
       "pipe stage blocked (quote-agnostic): matched ^(bash|sh|python\\S*|awk|sed|xargs|perl|dd|nc|curl|wget|sudo|su|cp|mv|rm)\\b"},
      {"arista_eos", "show version | awk '{system(\"reboot\")}'",
       "pipe stage blocked (quote-agnostic): matched ^(bash|sh|python\\S*|awk|sed|xargs|perl|dd|nc|curl|wget|sudo|su|cp|mv|rm)\\b"},
      {"arista_eos", "show version | sort", k_pipe_no_match},
      {"arista_eos", "show run | redirect flash:x",
       "pipe stage blocked (quote-agnostic): matched ^(r(e(d(i(r(e(c(t)?)?)?)?)?)?)?|t(e(e)?)?|a(p(p(e(n(d)?)?)?)?)?|save)\\b"},
      // PAN-OS
      {"pan_os", "show system info | match serial", nullptr},
      {"pan_os", "sh session all", nullptr},
      {"pan_os", "request restart system",
       "blocked: matched ^(conf|commit\\b|req|set\\b|del(e(t(e)?)?)?\\b|cl(e(a(r)?)?)?\\b|deb|test\\b|load\\b|save\\b|revert\\b|schedule\\b)"},
      {"pan_os", "scp export log-file to u@h:/x",
       "pipe stage blocked (quote-agnostic): matched ^(save|tee|redirect|append|export|scp|tftp|ftp)\\b"},
      {"pan_os", "commit",
       "blocked: matched ^(conf|commit\\b|req|set\\b|del(e(t(e)?)?)?\\b|cl(e(a(r)?)?)?\\b|deb|test\\b|load\\b|save\\b|revert\\b|schedule\\b)"},
      // UniFi
      {"unifi", "info", nullptr},
      {"unifi", "ip route show", nullptr},
      {"unifi", "logread | grep dhcp | tail -n 20", nullptr},
      {"unifi", "set-inform http://192.0.2.1:8080/inform",
       "blocked: matched ^(set-inform|syswrapper\\.sh|upgrade|fwupdate|reboot|poweroff|halt|reset|factory-reset|set-default|configure|commit|save|delete|set|clear|restart)\\b"},
      {"unifi", "ifconfig eth0 down", k_no_match},
      {"unifi", "cat /dev/mtdblock3",
       "blocked (block-wins): matched ^(cat|head|tail|grep|ls)\\b.*\\s/(dev|proc/sysrq|sys/kernel)"},
      // Linux
      {"linux", "uname -a", nullptr},
      {"linux", "ip -br addr", nullptr},
      {"linux", "ip route get 192.0.2.1", nullptr},
      {"linux", "ss -tulpn | grep :22", nullptr},
      {"linux", "journalctl -u sshd -n 50 --no-pager | tail -n 5", nullptr},
      {"linux", "systemctl status sshd", nullptr},
      {"linux", "iptables -L -v --numeric", nullptr},
      {"linux", "find /var/log -name '*.gz' | wc -l", nullptr},
      {"linux", "ps aux | sort -rnk 3 | head", nullptr},
      {"linux", "ip link set eth0 down",
       "blocked: matched ^(ip|bridge|tc)\\b.*\\s(add|del|delete|deleteall|change|chg|replace|set|flush|append|prepend|exec|save|restore|monitor|up|down|attach|detach|update)\\b"},
      {"linux", "ip a add 192.0.2.1/24 dev eth0",
       "blocked: matched ^(ip|bridge|tc)\\b.*\\s(add|del|delete|deleteall|change|chg|replace|set|flush|append|prepend|exec|save|restore|monitor|up|down|attach|detach|update)\\b"},
      {"linux", "ip l s eth0 down",
       "blocked: matched ^(ip|bridge|tc)\\b.*\\s(add|del|delete|deleteall|change|chg|replace|set|flush|append|prepend|exec|save|restore|monitor|up|down|attach|detach|update)\\b"},
      {"linux", "ip -batch /tmp/x", k_no_match},
      {"linux", "iptables -F", k_no_match},
      {"linux", "iptables -N chain", k_no_match},
      {"linux", "hostname -F /etc/x", k_no_match},
      {"linux", "sudo reboot",
       "pipe stage blocked (quote-agnostic): matched ^(tee|sh|bash|zsh|dash|ksh|fish|busybox|xargs|sudo|su|python\\S*|perl|ruby|php|node|awk|gawk|mawk|sed|dd|nc|ncat|socat|curl|wget|ssh|scp|mail|sendmail|logger|wall|write|parallel|env|exec)\\b"},
      {"linux", "curl -o /tmp/x http://192.0.2.1/",
       "pipe stage blocked (quote-agnostic): matched ^(tee|sh|bash|zsh|dash|ksh|fish|busybox|xargs|sudo|su|python\\S*|perl|ruby|php|node|awk|gawk|mawk|sed|dd|nc|ncat|socat|curl|wget|ssh|scp|mail|sendmail|logger|wall|write|parallel|env|exec)\\b"},
      {"linux", "systemctl restart sshd",
       "blocked: matched ^systemctl\\b.*\\s(start|stop|restart|reload|try-restart|reload-or-restart|enable|disable|reenable|mask|unmask|kill|isolate|daemon-reload|daemon-reexec|edit|set-\\S+|reboot|poweroff|halt|suspend|hibernate|rescue|emergency|default|link|revert|preset|clean|freeze|thaw)\\b"},
      {"linux", "find / -name x -delete",
       "blocked (block-wins): matched ^find\\b.*\\s-(delete|exec|execdir|ok|okdir|fprint0?|fprintf|fls)\\b"},
      {"linux", "dmesg -C",
       "blocked (block-wins): matched ^dmesg\\b.*\\s(-[a-z]*[cned]|--(clear|read-clear|console-\\S+))\\b"},
      {"linux", "ss -K dst 192.0.2.1", "blocked (block-wins): matched ^ss\\b.*\\s(-[a-z0-9]*[kd]|--(kill|diag))\\b"},
      {"linux", "cat /etc/passwd | tee /tmp/x",
       "pipe stage blocked (quote-agnostic): matched ^(tee|sh|bash|zsh|dash|ksh|fish|busybox|xargs|sudo|su|python\\S*|perl|ruby|php|node|awk|gawk|mawk|sed|dd|nc|ncat|socat|curl|wget|ssh|scp|mail|sendmail|logger|wall|write|parallel|env|exec)\\b"},
      {"linux", "ls | sort -o /tmp/x", k_pipe_no_match},
      {"linux", "env reboot",
       "pipe stage blocked (quote-agnostic): matched ^(tee|sh|bash|zsh|dash|ksh|fish|busybox|xargs|sudo|su|python\\S*|perl|ruby|php|node|awk|gawk|mawk|sed|dd|nc|ncat|socat|curl|wget|ssh|scp|mail|sendmail|logger|wall|write|parallel|env|exec)\\b"},
      {"linux", "rm -rf /var/log",
       "blocked: matched ^(sudo|su|doas|pkexec|rm|rmdir|mv|cp|dd|install|mkfs\\S*|mount|umount|chmod|chown|chgrp|chattr|ln|touch|mkdir|truncate|shred|kill|killall|pkill|reboot|shutdown|halt|poweroff|init|telinit|service|modprobe|insmod|rmmod)\\b"},
      {"linux", "rsync -a /etc 192.0.2.1:/x",
       "blocked: matched ^(apt|apt-get|aptitude|dpkg|yum|dnf|rpm|zypper|pacman|snap|pip3?|npm|gem|curl|wget|scp|sftp|rsync|ftp|tftp|nc|ncat|netcat|socat|ssh|telnet|tcpdump|tshark|dumpcap)\\b"},
      {"linux", "passwd root",
       "blocked: matched ^(useradd|userdel|usermod|groupadd|groupdel|passwd|chpasswd|visudo|iptables-restore|ip6tables-restore|nft -f|openssl|git|make|env \\S+|\\.{0,2}/)"},
      {"linux", "./backup.sh",
       "blocked: matched ^(useradd|userdel|usermod|groupadd|groupdel|passwd|chpasswd|visudo|iptables-restore|ip6tables-restore|nft -f|openssl|git|make|env \\S+|\\.{0,2}/)"},
      {"linux", "cat /etc/hostname; reboot", "blocked: command separator (';') runs a second command on the device"},
      {"linux", "cat \"$(reboot)\"", "blocked: command substitution ('$(') runs a second command on the device"},
      {"linux", "cat x > /etc/passwd", k_redirect},
      {"linux", "cat < /etc/shadow", "blocked: input redirection ('<' / '<<') reads from the device filesystem"},
      {"linux", "local_shell_is_not_shipped", k_no_match},
  };
  for (const auto& c : cases) {
    // The explicit std::string makes the joins work, since two char pointers cannot be added. Many
    // rows share one reason, so the trace is what tells which vendor and command failed.
    SCOPED_TRACE(std::string(c.vendor) + ": " + c.command);
    const PolicyDecision d = check_command(shipped(), parse_device_vendor(c.vendor), c.command);
    if (c.reason == nullptr) {
      // An allowed command has to equal the plain allow value, which asks for more than denied()
      // being false.
      EXPECT_EQ(d, PolicyDecision::allow());
    } else {
      // A command that gets through although it should be refused ends the test at once, and the
      // rows after it do not run. A wrong reason, checked next, is only recorded, so one run can
      // list several of those.
      ASSERT_TRUE(d.denied()) << describe(d);
      // The text includes the pattern that matched. Editing a pattern in a policy file, or
      // reordering rules so that another one matches first, means updating the rows that quote it,
      // even when the command is still refused.
      EXPECT_EQ(d.text, c.reason);
    }
  }
  // A vendor without a policy file is refused outright, with a reason of its own instead of the
  // default-deny text. The vendor is built from its kind here, so the check does not depend on how
  // its name is parsed. The last row of the table is a different matter: there the text is just an
  // unknown linux command.
  EXPECT_EQ(check_command(shipped(), DeviceVendor(DeviceVendor::Kind::local_shell), "ls").text,
            "no policy registered for vendor local_shell");
}

}  // namespace
}  // namespace velmora::policy
