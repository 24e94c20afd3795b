# SPDX-License-Identifier: Apache-2.0
"""Runs the binary inside a network namespace and mount namespace of its own.

    unshare -n -m /usr/bin/python3 in_netns.py PLAN_JSON

PLAN: {"binary": path, "args": [...], "env": {...},
       "hosts": text for /etc/hosts or null, "resolv": text for
       /etc/resolv.conf or null, "loopback_up": bool,
       "loopback_addresses": ["fe80::1/64", ...] added to the loopback
       once it is up,
       "peers": [{"address": "127.0.0.1" or "::1",
                  "scenario": a Scenario as JSON, or null for chronyd,
                  "max_requests": what a scripted server answers at most,
                  1 when left out}, ...],
       "port": the peers' port, or 0 for one the first peer picks,
       "silent_dns": a name server on 127.0.0.53 that takes every query and
                     answers none (with the loopback up),
       "ke_server": {"cert": path, "key": path, "response": hex}, an NTS
                    key-exchange server on 127.0.0.1 that sends the response}
An argument "{port}" is replaced by the peers' port, "{ke_port}" by the
key-exchange server's. Prints one line of JSON:
status, stdout, stderr, the seconds the binary ran and the requests the
scripted servers got, each with the address it came to and the address it
came from.

The namespace has only a loopback interface, down unless asked for, so no
lookup or datagram can leave the machine. The bind mounts of /etc/hosts,
/etc/resolv.conf and /etc/nsswitch.conf are private to the mount namespace;
the last keeps host lookups to the hosts file and DNS, so that no resolver
module of the host (mDNS, systemd-resolved) is asked over a unix socket.
"""
import contextlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

from chrony_server import Chronyd
from scripted_ntp_server import Scenario, ScriptedServer

NSSWITCH = "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n"


def bind_file(text, target, workdir):
    path = os.path.join(workdir, os.path.basename(target))
    with open(path, "w") as f:
        f.write(text)
    subprocess.run(["mount", "--bind", path, target], check=True)


def main():
    plan = json.loads(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="velk-netns-") as workdir:
        if plan.get("hosts") is not None:
            bind_file(plan["hosts"], "/etc/hosts", workdir)
        if plan.get("resolv") is not None:
            bind_file(plan["resolv"], "/etc/resolv.conf", workdir)
        bind_file(NSSWITCH, "/etc/nsswitch.conf", workdir)
        if plan.get("loopback_up"):
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
            for address in plan.get("loopback_addresses", []):
                # nodad: usable at once, not tentative.
                subprocess.run(["ip", "address", "add", address, "dev", "lo", "nodad"],
                               check=True)
        port = plan.get("port", 0)
        servers = []
        # Leaving the stack stops every peer, each by the PID or thread it
        # started.
        with contextlib.ExitStack() as peers:
            if plan.get("silent_dns"):
                # Bound, so no port-unreachable error answers for it; never
                # read, so no query gets a reply.
                dns = peers.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
                dns.bind(("127.0.0.53", 53))
            ke_port = 0
            if plan.get("ke_server") is not None:
                from nts_peers import TlsKeServer
                ke = plan["ke_server"]
                server = peers.enter_context(TlsKeServer(ke["cert"], ke["key"],
                                                         bytes.fromhex(ke["response"])))
                ke_port = server.port
            for peer in plan.get("peers", []):
                if peer["scenario"] is None:
                    server = Chronyd(port=port or None, address=peer["address"])
                else:
                    server = ScriptedServer(Scenario.from_json(peer["scenario"]),
                                            max_requests=peer.get("max_requests", 1),
                                            port=port, address=peer["address"])
                    servers.append(server)
                peers.enter_context(server)
                port = server.port
            args = [a.replace("{port}", str(port)).replace("{ke_port}", str(ke_port))
                    for a in plan["args"]]
            started = time.monotonic()
            proc = subprocess.run([plan["binary"], *args], env=plan["env"],
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=30)
            seconds = time.monotonic() - started
        print(json.dumps({
            "status": proc.returncode,
            "stdout": proc.stdout.decode("utf-8", "replace"),
            "stderr": proc.stderr.decode("utf-8", "replace"),
            "seconds": seconds,
            "requests": [{"data": r.data.hex(), "to": s.address, "from": r.source[0]}
                         for s in servers for r in s.requests],
        }))


if __name__ == "__main__":
    main()
