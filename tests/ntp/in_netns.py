"""Runs the binary inside a network namespace and mount namespace of its own.

    unshare -n -m /usr/bin/python3 in_netns.py PLAN_JSON

PLAN: {"binary": path, "args": [...], "env": {...},
       "hosts": text for /etc/hosts or null, "resolv": text for
       /etc/resolv.conf or null, "loopback_up": bool,
       "scenario": a Scenario as JSON or null, "port": its port or 0}
An argument "{port}" is replaced by the scripted server's port. Prints one
line of JSON: status, stdout, stderr and the requests the server got.

The namespace has only a loopback interface, down unless asked for, so no
lookup or datagram can leave the machine. The bind mounts of /etc/hosts,
/etc/resolv.conf and /etc/nsswitch.conf are private to the mount namespace;
the last keeps host lookups to the hosts file and DNS, so that no resolver
module of the host (mDNS, systemd-resolved) is asked over a unix socket.
"""
import json
import os
import subprocess
import sys
import tempfile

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
        server = None
        if plan.get("scenario") is not None:
            server = ScriptedServer(Scenario.from_json(plan["scenario"]),
                                    port=plan.get("port", 0))
            server.__enter__()
        try:
            port = str(server.port) if server else "0"
            args = [a.replace("{port}", port) for a in plan["args"]]
            proc = subprocess.run([plan["binary"], *args], env=plan["env"],
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=30)
        finally:
            if server:
                server.stop()
        print(json.dumps({
            "status": proc.returncode,
            "stdout": proc.stdout.decode("utf-8", "replace"),
            "stderr": proc.stderr.decode("utf-8", "replace"),
            "requests": [r.data.hex() for r in server.requests] if server else [],
        }))


if __name__ == "__main__":
    main()
