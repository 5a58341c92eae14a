#!/usr/bin/env python3
"""A scripted network-device command line for the device-access tests.

Runs on a terminal (sshd forced command, telnetd login program) or on any
byte stream (the scripted Telnet peer). Behaves like a small switch or
router: vendor prompts, paging, an enable dialogue, configuration listings,
commit, CLI errors and GB18030 output. Every line it receives is appended to
a JSON-lines log so the tests can check what reached the device.
"""
import argparse
import json
import os
import signal
import sys
import time

PAGE_LINES = 23

VRP_ERROR = ["                  ^", "Error: Unrecognized command found at '^' position."]
IOS_ERROR = ["                  ^", "% Invalid input detected at '^' marker."]


def vrp_config():
    lines = ["!Software Version V200R019C10SPC800", "#", "sysname SW1", "#"]
    for vlan in range(10, 16):
        lines += ["vlan %d" % vlan, " description office-%d" % vlan, "#"]
    for port in range(1, 13):
        lines += ["interface GigabitEthernet0/0/%d" % port,
                  " port link-type access", " port default vlan %d" % (10 + port % 6), "#"]
    lines += ["user-interface vty 0 4", " authentication-mode aaa", "#", "return"]
    return lines


def ios_config():
    lines = ["Building configuration...", "", "Current configuration : 2048 bytes", "!",
             "version 15.2", "hostname R1", "!"]
    for port in range(0, 12):
        lines += ["interface GigabitEthernet0/%d" % port, " no ip address", " shutdown", "!"]
    lines += ["line vty 0 4", " login local", "!", "end"]
    return lines


# The tables a terminal trace reads. Two switches share the sshd: reached on
# the peers' second loopback address (--access-address) the CLI is the access
# switch behind the core's GE0/0/1, where the endpoint 10.20.30.88
# (aabb-ccdd-eeff) sits on GE0/0/2.
TRACE_MAC = "aabb-ccdd-eeff"


def trace_arp(site):
    return ["ARP Entry Types: D - Dynamic, S - Static, I - Interface",
            "IP ADDRESS      MAC ADDRESS     EXPIRE(M) TYPE        INTERFACE      VPN-INSTANCE",
            "------------------------------------------------------------------------------",
            "10.20.30.1      00e0-fc12-3456            I -         Vlanif10",
            "10.20.30.88     %s  20        D-0         Vlanif10" % TRACE_MAC if site == "core" else
            "10.20.30.2      00e0-fc12-3457            I -         Vlanif10",
            "------------------------------------------------------------------------------"]


def trace_mac_table(site):
    port = "GE0/0/1" if site == "core" else "GE0/0/2"
    return ["MAC address table of slot 0:",
            "-------------------------------------------------------------------------------",
            "MAC Address    VLAN/       PEVLAN CEVLAN Port            Type      LSP/LSR-ID",
            "-------------------------------------------------------------------------------",
            "00e0-fc12-3456 10          -      -      GE0/0/3         dynamic   0/-",
            "%s 10          -      -      %-15s dynamic   0/-" % (TRACE_MAC, port),
            "-------------------------------------------------------------------------------"]


def trace_neighbors(site):
    peer = "SW-ACCESS" if site == "core" else "SW-CORE"
    return ["Local Intf       Neighbor Dev             Neighbor Intf             Exptime(s)",
            "GE0/0/1          %-24s GE0/0/1                   120" % peer]


def trace_interfaces(site):
    return ["PHY: Physical",
            "Interface                   PHY   Protocol  InUti OutUti   inErrors  outErrors",
            "GE0/0/1                     up    up           0%     0%          0          0",
            "GE0/0/2                     up    up           0%     0%          0          0",
            "GE0/0/3                     down  down         0%     0%          0          0"]


VRP_CPU = ["CPU Usage Stat. Cycle: 60 (Second)",
           "CPU Usage            : 12% Max: 35%",
           "CPU Usage Stat. Time : 2026-12-17  10:00:00",
           "CPU utilization for five seconds: 12%: one minute: 11%: five minutes: 10%"]
VRP_MEMORY = ["Memory utilization statistics at 2026-12-17 10:00:00",
              "System Total Memory Is: 2097152 Kbytes",
              "Total Memory Used Is: 838860 Kbytes",
              "Memory Using Percentage Is: 40%"]
VRP_LOG_HEAD = ["Logging buffer configuration and contents : enabled",
                "Allowed max buffer size : 1024",
                "Actual buffer size : 512",
                "Channel number : 4 , Channel name : logbuffer",
                "Dropped messages : 0",
                "Overwritten messages : 0",
                "Current messages : 3"]
# Each slot's section starts with a line that reads like a prompt; the device
# takes a moment before the entries follow.
VRP_LOG_SLOTS = [
    ("[Slot 0]", ["Dec 17 10:00:01 2026 SW1 %%01IFNET/4/LINK_STATE(l)[0]:The line protocol IP on the "
                  "interface GigabitEthernet0/0/3 has entered the DOWN state.",
                  "Dec 17 10:00:05 2026 SW1 %%01SHELL/5/CMDRECORD(s)[1]:Recorded command information. "
                  "(Task=VT0, User=admin, Command=\"display interface brief\")"]),
    ("[Slot 1]", ["Dec 17 10:02:11 2026 SW1 %%01DEVM/4/FAN_NORMAL(l)[2]:Fan 1 of slot 1 works normally."]),
]
SECTION_PAUSE = 0.1

TRACE_TABLES = {
    "display arp": trace_arp,
    "display mac-address": trace_mac_table,
    "display lldp neighbor brief": trace_neighbors,
    "display interface brief": trace_interfaces,
}


def trace_site(access_address):
    parts = os.environ.get("SSH_CONNECTION", "").split()
    return "access" if access_address and len(parts) > 2 and parts[2] == access_address else "core"


class TtyIo:
    """stdin/stdout; a terminal is put in raw mode so single keys arrive."""

    def __init__(self):
        self.fd_in = sys.stdin.fileno()
        self.fd_out = sys.stdout.fileno()
        self.saved = None
        if os.isatty(self.fd_in):
            import termios
            import tty
            self.saved = termios.tcgetattr(self.fd_in)
            tty.setraw(self.fd_in)

    def read1(self):
        try:
            return os.read(self.fd_in, 1)
        except OSError:
            return b""

    def write(self, data):
        while data:
            n = os.write(self.fd_out, data)
            data = data[n:]

    def close(self):
        if self.saved is not None:
            import termios
            try:
                termios.tcsetattr(self.fd_in, termios.TCSADRAIN, self.saved)
            except Exception:
                pass


class DeviceCli:
    def __init__(self, io, persona, log_path=None, flags_path=None, login=None,
                 enable_password=None, tag="", access_address=None):
        self.io = io
        self.persona = persona
        self.log_path = log_path
        self.login = login
        self.enable_password = enable_password
        self.tag = tag
        self.flags = {}
        if flags_path and os.path.exists(flags_path):
            try:
                with open(flags_path) as f:
                    self.flags = json.load(f)
            except Exception:
                self.flags = {}
        self.paging = True
        self.view = "user"
        self.pending = False
        self.skip_lf = False
        self.exec_mode = False
        self.site = trace_site(access_address)

    # --- I/O -------------------------------------------------------------
    def log(self, **entry):
        if not self.log_path:
            return
        entry["persona"] = self.persona
        if self.tag:
            entry["tag"] = self.tag
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def out(self, text):
        if isinstance(text, str):
            text = text.encode("utf-8")
        self.io.write(text)

    def nl(self):
        return "\n" if self.exec_mode else "\r\n"

    def read_key(self):
        while True:
            b = self.io.read1()
            if not b:
                return None
            if self.skip_lf and b in (b"\n", b"\x00"):
                self.skip_lf = False
                continue
            self.skip_lf = False
            return b

    def read_line(self, echo=True):
        buf = bytearray()
        while True:
            b = self.read_key()
            if b is None:
                return None
            if b in (b"\r", b"\n"):
                self.skip_lf = b == b"\r"
                self.out("\r\n")
                return buf.decode("utf-8", "replace")
            if b in (b"\x7f", b"\x08"):
                if buf:
                    buf.pop()
                    if echo:
                        self.out("\b \b")
                continue
            if b == b"\x03":
                buf.clear()
                continue
            buf += b
            if echo:
                self.out(b)

    def listing(self, lines, raw=False):
        """Writes lines, paging when paging is on."""
        nl = self.nl()
        count = 0
        for line in lines:
            data = line if isinstance(line, bytes) else line.encode("utf-8")
            self.out(data + nl.encode())
            count += 1
            if self.paging and not self.exec_mode and count % PAGE_LINES == 0 and count < len(lines):
                phrase = "  ---- More ----" if self.persona == "vrp" else " --More-- "
                self.out(phrase)
                key = self.read_key()
                self.log(key=(key or b"").decode("latin-1"))
                self.out("\r\n")
                if key in (None, b"q", b"Q"):
                    return

    # --- dialogue ----------------------------------------------------------
    def prompt(self):
        if self.persona == "vrp":
            if self.view == "user":
                return "<SW1>"
            mark = "*" if self.pending else "~"
            return "[%sSW1%s]" % (mark, "" if self.view == "system" else "-" + self.view)
        if self.view == "user":
            return "R1>"
        if self.view == "enable":
            return "R1#"
        return "R1(config)#"

    def do_login(self):
        user, password = self.login
        self.out("\r\nUser Access Verification\r\n")
        for _ in range(3):
            self.out("\r\nUsername:")
            name = self.read_line(echo=True)
            if name is None:
                return False
            self.log(login_user=name)
            self.out("Password:")
            secret = self.read_line(echo=False)
            if secret is None:
                return False
            self.log(login_password=secret)
            if name.strip() == user and secret == password:
                return True
            self.out("\r\n% Authentication failed\r\n")
        return False

    def banner(self):
        if self.persona == "vrp":
            self.out("\r\nInfo: The max number of VTY users is 10, and the number\r\n"
                     "      of current VTY users on line is 1.\r\n")
        else:
            self.out("\r\n")

    def error(self):
        self.listing(VRP_ERROR if self.persona == "vrp" else IOS_ERROR)

    def handle(self, line):
        """Runs one command line; False ends the session."""
        if not line:
            return True
        words = line.lower().split()
        if self.persona == "vrp":
            return self.handle_vrp(line, words)
        return self.handle_ios(line, words)

    def paging_off(self):
        if not self.flags.get("ignore_paging_off"):
            self.paging = False

    def handle_vrp(self, line, words):
        low = " ".join(words)
        if low == "screen-length 0 temporary":
            self.paging_off()
            self.listing(["Info: The configuration takes effect on the current user terminal interface only."])
        elif low == "display current-configuration all":
            # A long but finite listing (about 5 MB) that ends as a listing does.
            rows = ["interface Vlanif%d" % i if i % 3 == 0 else " description %s" % ("big-%06d-" % i).ljust(180, "z")
                    for i in range(40000)]
            self.listing(rows + ["#", "return"])
        elif words[0] in ("display", "dis") and len(words) > 1 and (
                words[1] in ("cu", "current") or words[1].startswith("current-configuration")):
            self.listing(vrp_config())
        elif low == "display version":
            self.listing(["Huawei Versatile Routing Platform Software",
                          "VRP (R) software, Version 8.180 (CE6850 V200R019C10SPC800)",
                          "HUAWEI CE6850-48S6Q-HI uptime is 12 days, 3 hours, 4 minutes"])
        elif low == "display device":
            self.listing(["S6730-H24X6C's Device status:",
                          "Slot  Sub  Type              Online    Power    Register     Status   Role",
                          "-------------------------------------------------------------------------",
                          "0     -    S6730-H24X6C      Present   PowerOn  Registered   Normal   Master",
                          "      FAN1 FAN               Present   PowerOn  Registered   Normal   NA",
                          "      PWR1 PWR               Present   PowerOn  Registered   Normal   NA"])
        elif low == "display interface description":
            rows = ["PHY: Physical", "Interface                     PHY     Protocol Description"]
            names = ["上行链路", "办公区交换机", "服务器区"]
            for i, name in enumerate(names):
                rows.append(("GE0/0/%d                      up      up       " % (i + 1)).encode()
                            + name.encode("gb18030"))
            self.listing(rows)
        elif low == "display cpu-usage":
            self.listing(VRP_CPU)
        elif low == "display memory-usage":
            self.listing(VRP_MEMORY)
        elif low == "display logbuffer":
            self.listing(VRP_LOG_HEAD)
            for head, entries in VRP_LOG_SLOTS:
                self.listing([head])
                time.sleep(SECTION_PAUSE)
                self.listing(entries)
        elif low in TRACE_TABLES:
            self.listing(TRACE_TABLES[low](self.site))
        elif low == "display diagnostic-information":
            # A read that stops at a question: whatever comes back is logged.
            self.out("Save or display diagnostic information (Y=save, N=display)? [Y/N]:")
            key = self.read_key()
            if key is None:
                self.log(question_closed="eof")
                return False
            self.log(answer=key.decode("latin-1"))
        elif low == "display flood":
            # An endless writer: lines until the connection goes.
            row = ("flood " + "x" * 120 + self.nl()).encode()
            try:
                while True:
                    self.out(row * 64)
            except OSError:
                return False
        elif low == "system-view":
            self.view = "system"
            self.listing(["Enter system view, return user view with return command."])
        elif low in ("quit", "return") and self.view != "user":
            if low == "return" or self.view == "system":
                self.view = "user"
            else:
                self.view = "system"
        elif low == "quit":
            return False
        elif words[0] == "sysname" and self.view != "user" and len(words) == 2:
            self.pending = True
        elif words[0] == "interface" and self.view != "user" and len(words) == 2:
            self.view = line.split()[1]
        elif words[0] == "commit" and self.view != "user":
            self.pending = False
            self.listing(["Info: commit complete."])
        elif words[0] == "description" and self.view not in ("user", "system"):
            self.pending = True
        else:
            self.error()
        return True

    def handle_ios(self, line, words):
        low = " ".join(words)
        if low == "enable":
            if self.view != "user":
                return True
            if self.enable_password is None:
                self.view = "enable"
                return True
            self.out("Password: ")
            secret = self.read_line(echo=False)
            if secret is None:
                return False
            self.log(enable_password=secret)
            if secret == self.enable_password:
                self.view = "enable"
            else:
                self.listing(["% Access denied"])
        elif low == "terminal length 0":
            self.paging_off()
        elif low == "show version":
            self.listing(["Cisco IOS Software, C2900 Software (C2900-UNIVERSALK9-M), Version 15.2(4)M7",
                          "R1 uptime is 3 weeks, 2 days, 1 hour, 5 minutes"])
        elif low == "show clock":
            self.listing(["*10:00:00.000 UTC Tue Dec 15 2026"])
        elif low in ("show running-config", "show run") and self.view != "user":
            self.listing(ios_config())
        elif low == "configure terminal" and self.view == "enable":
            self.view = "config"
            self.listing(["Enter configuration commands, one per line.  End with CNTL/Z."])
        elif low in ("end", "exit") and self.view == "config":
            self.view = "enable"
        elif low in ("exit", "logout", "quit"):
            return False
        elif words[0] == "hostname" and self.view == "config":
            pass
        else:
            self.error()
        return True

    def run_interactive(self):
        if self.login and not self.do_login():
            return
        self.banner()
        while True:
            self.out(self.prompt())
            line = self.read_line(echo=True)
            if line is None:
                return
            self.log(line=line)
            if not self.handle(line.strip()):
                return

    def run_exec(self, command):
        self.exec_mode = True
        self.paging = False
        if self.persona == "ios":
            self.view = "enable"
        for line in command.splitlines():
            self.log(exec=line)
            if not self.handle(line.strip()):
                break


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--persona", choices=["vrp", "ios"], default="vrp")
    ap.add_argument("--log")
    ap.add_argument("--flags")
    ap.add_argument("--login", help="user:password asked for before the shell")
    ap.add_argument("--enable-password")
    ap.add_argument("--access-address", help="the local address on which this CLI is the access switch")
    args = ap.parse_args()
    # sshd hangs up a terminal's session when the client goes; the CLI must
    # live to read the end of its input and log how the session ended.
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    login = tuple(args.login.split(":", 1)) if args.login else None
    io = TtyIo()
    cli = DeviceCli(io, args.persona, args.log, args.flags, login, args.enable_password,
                    access_address=args.access_address)
    try:
        original = os.environ.get("SSH_ORIGINAL_COMMAND")
        if original:
            cli.run_exec(original)
        else:
            cli.run_interactive()
    finally:
        io.close()


if __name__ == "__main__":
    main()
