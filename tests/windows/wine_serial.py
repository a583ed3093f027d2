#!/usr/bin/env python3
"""Runs one Windows program under wine with a COM port that leads to a pseudo-terminal this
harness opens itself (openpty), and plays the device on its other side: every byte that arrives
is sent back. The wine prefix maps COM1..COM4 to links in <build>/ports (scripts/windows.sh sets
that up); this harness points the link of its port at the pseudo-terminal for the run.

    wine_serial.py --build DIR --com N [checks] -- PROGRAM [ARGUMENTS]

Checks: --status S (exit status, default 0), --out REGEX (standard output matches; repeatable),
--rates R1,R2 (the line's rate, as the pseudo-terminal sees it, took these values in this order,
others between allowed), --all-received (the "MSG Recv: " lines of the output, or its JSON
records of received groups, give every byte the device sent, in order, in any grouping). --burst N: after its first echo the device also sends N bytes at once
(0, 1, ... 255, 0, ...), more than the port takes in one go. An argument @SCRIPT:TEXT is replaced by the path of a file holding TEXT
(with \\n for line breaks). The program gets ZELTOR_TEST_COM=N in its environment.
--ser2net: no COM port; the device sits behind the real ser2net of this machine instead, which
serves it on the loopback address, and the arguments @RFC2217 and @SOCKET stand for its URLs.
"""
import argparse
import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import tty

RATES = {getattr(termios, name): int(name[1:]) for name in dir(termios)
         if re.fullmatch(r"B\d+", name)}


class Device(threading.Thread):
    """The far end: echoes what comes, and notes every rate the line is set to."""

    def __init__(self, burst):
        super().__init__(daemon=True)
        self.burst = bytes(i % 256 for i in range(burst))
        self.sent = bytearray()
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.rates = []
        self.received = bytearray()
        self.stopping = False

    def note_rate(self):
        rate = RATES.get(termios.tcgetattr(self.master)[5])
        if not self.rates or self.rates[-1] != rate:
            self.rates.append(rate)

    def run(self):
        while not self.stopping:
            self.note_rate()
            ready, _, _ = select.select([self.master], [], [], 0.002)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                continue
            self.received += data
            answer = data + self.burst
            self.burst = b""
            self.sent += answer
            while answer:
                answer = answer[os.write(self.master, answer):]


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def start_ser2net(device, scratch):
    """ser2net in front of the device: raw and telnet(rfc2217) accepters on free ports."""
    ports = {"raw": free_port(), "rfc2217": free_port()}
    config = os.path.join(scratch, "ser2net.yaml")
    with open(config, "w") as file:
        for name, accepter in (("raw", "tcp"), ("rfc2217", "telnet(rfc2217),tcp")):
            file.write("connection: &%s\n  accepter: %s,127.0.0.1,%d\n"
                       "  connector: serialdev,%s,9600n81,local\n" % (
                           name, accepter, ports[name], device.path))
    server = subprocess.Popen(["/usr/sbin/ser2net", "-n", "-u", "-c", config, "-P",
                               os.path.join(scratch, "ser2net.pid")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):  # until it takes connections
        try:
            with socket.create_connection(("127.0.0.1", ports["rfc2217"]), 0.05) as probe:
                probe.settimeout(1)
                probe.recv(100)  # its negotiation: it is up and holds the device
            break
        except OSError:
            threading.Event().wait(0.01)
    threading.Event().wait(0.3)  # the probe's client is gone before the program comes
    return server, {"@RFC2217": "rfc2217://127.0.0.1:%d" % ports["rfc2217"],
                    "@SOCKET": "socket://127.0.0.1:%d" % ports["raw"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--com", type=int, required=True)
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--out", action="append", default=[])
    parser.add_argument("--no-out", action="append", default=[])
    parser.add_argument("--rates", default="")
    parser.add_argument("--all-received", action="store_true")
    parser.add_argument("--burst", type=int, default=0)
    parser.add_argument("--ser2net", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command

    link = os.path.join(options.build, "ports", "com%d" % options.com)
    # The port must lead to our link, never to a device of the machine.
    mapped = os.path.join(options.build, "wine", "dosdevices", "com%d" % options.com)
    if not options.ser2net and os.path.lexists(mapped) and os.readlink(mapped) != link:
        print("FAIL: wine maps COM%d to %s, not to %s" % (options.com, os.readlink(mapped), link))
        return 1
    device = Device(options.burst)
    scratch = tempfile.TemporaryDirectory()
    server, urls = None, {}
    if options.ser2net:
        server, urls = start_ser2net(device, scratch.name)
    else:
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(device.path, link)
    device.start()

    arguments = []
    for argument in command:
        argument = urls.get(argument, argument)
        if argument.startswith("@SCRIPT:"):
            path = os.path.join(scratch.name, "script%d" % len(arguments))
            with open(path, "w") as script:
                script.write(argument[len("@SCRIPT:"):].replace("\\n", "\n"))
            argument = "Z:" + path.replace("/", "\\")
        arguments.append(argument)

    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "wine-run.sh")
    environment = dict(os.environ, ZELTOR_TEST_COM=str(options.com),
                       ZELTOR_WIN_BUILD=options.build)
    try:
        run = subprocess.run([runner] + arguments, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=240)
        output, status = run.stdout.decode("utf-8", "replace"), run.returncode
    except subprocess.TimeoutExpired as timeout:
        output, status = (timeout.stdout or b"").decode("utf-8", "replace"), "timed out"
    device.stopping = True
    device.join(1)
    if server:
        server.kill()
        server.wait()
    else:
        os.unlink(link)

    print(output)
    print("the device received:", " ".join(str(b) for b in device.received[:64]),
          "..." if len(device.received) > 64 else "")
    print("the line's rates:", ", ".join(str(r) for r in device.rates))
    failures = []
    if status != options.status:
        failures.append("exit status %s, expected %d" % (status, options.status))
    for pattern in options.out:
        if not re.search(pattern, output, re.MULTILINE):
            failures.append("no output matches %r" % pattern)
    for pattern in options.no_out:
        if re.search(pattern, output, re.MULTILINE):
            failures.append("output matches %r" % pattern)
    if options.rates:
        wanted = [int(rate) for rate in options.rates.split(",")]
        seen = iter(device.rates)
        if not all(rate in seen for rate in wanted):
            failures.append("the line did not take the rates %s in turn" % options.rates)
    if options.all_received:
        logged = [int(v) for line in re.findall(r"^MSG Recv: (.*)$", output, re.MULTILINE)
                  for v in line.split()]
        for line in output.splitlines():  # --json: one object a group
            if line.startswith("{"):
                record = json.loads(line)
                if record.get("direction") == "received":
                    logged += record["bytes"]
        if logged != list(device.sent):
            failures.append("the log shows %d bytes received, the device sent %d%s" % (
                len(logged), len(device.sent),
                "" if len(logged) != len(device.sent) else " (in another order)"))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
