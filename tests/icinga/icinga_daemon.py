# SPDX-License-Identifier: Apache-2.0
"""A private Icinga 2 daemon for tests, kept entirely in one directory.

Every icinga2 call gets the full set of directory constants, so nothing of the
system's Icinga installation (its configuration, state, logs or run directory)
is read or written. The REST API listens on 127.0.0.1 only, with certificates
made for the test and a password made per run.
"""
import base64
import grp
import json
import os
import pwd
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.request

ICINGA2 = os.environ.get("VELK_ICINGA2", "/usr/sbin/icinga2")
CERTTOOL = shutil.which("certtool") or "/usr/bin/certtool"
NODE_NAME = "velk-test"
# An Icinga agent of the first node, in a child zone of its zone.
AGENT_NAME = "velk-agent"
# One CA signs the certificates of every node, so that they trust each other.
NODE_NAMES = (NODE_NAME, AGENT_NAME)
API_USER = "velk-test"

# What the repository ships, checked by the tests as it is, or as installed
# when VELK_ICINGA_COMMANDS names the installed file.
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHIPPED_COMMANDS = (os.environ.get("VELK_ICINGA_COMMANDS")
                    or os.path.join(SOURCE_DIR, "icinga2", "velk-check-time.conf"))


def free_port():
    """A TCP port on 127.0.0.1 that is free right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def icinga_string(text):
    """text as a string literal of the Icinga 2 configuration language."""
    return json.dumps(text)


# Icinga signs node certificates for 397 days; a cached one is replaced well before.
CERT_CACHE_SECONDS = 180 * 86400


def _certificates_fresh(cache_dir):
    """Whether cache_dir holds certificates made recently (by the clock's account)."""
    try:
        age = time.time() - os.path.getmtime(os.path.join(cache_dir, NODE_NAME + ".crt"))
    except OSError:
        return False
    files = ["ca.crt", "ca.key", *(name + ".crt" for name in NODE_NAMES)]
    return 0 <= age < CERT_CACHE_SECONDS and all(
        os.path.exists(os.path.join(cache_dir, f)) for f in files)


def _certtool(directory, *args):
    subprocess.run([CERTTOOL, *args], cwd=directory, check=True, capture_output=True,
                   timeout=120)


def _certificate(directory, name, template, signer=None):
    """name.key and name.crt in directory, from the lines of a certtool
    template; self-signed, or signed by the CA called `signer`."""
    with open(os.path.join(directory, name + ".tmpl"), "w") as f:
        f.write("\n".join(template + ["expiration_days = 397"]) + "\n")
    _certtool(directory, "--generate-privkey", "--key-type=rsa", "--bits=2048",
              "--outfile", name + ".key")
    if signer is None:
        how = ["--generate-self-signed"]
    else:
        how = ["--generate-certificate", "--load-ca-certificate", signer + ".crt",
               "--load-ca-privkey", signer + ".key"]
    _certtool(directory, *how, "--load-privkey", name + ".key",
              "--template", name + ".tmpl", "--outfile", name + ".crt")
    os.remove(os.path.join(directory, name + ".tmpl"))


_dump_objects = None


def _validation_options():
    """What `daemon -C` needs to write icinga2.debug: nothing up to Icinga 2.13,
    --dump-objects from 2.14 on."""
    global _dump_objects
    if _dump_objects is None:
        listed = subprocess.run([ICINGA2, "daemon", "--help"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60).stdout
        _dump_objects = "--dump-objects" in listed
    return ["--dump-objects"] if _dump_objects else []


def _user_env(base=None):
    """Run the daemon as the current user: as root it would switch to nagios."""
    env = dict(os.environ if base is None else base)
    env["ICINGA2_USER"] = pwd.getpwuid(os.getuid()).pw_name
    env["ICINGA2_GROUP"] = grp.getgrgid(os.getgid()).gr_name
    return env


class Instance:
    """The directories, configuration and (when started) the process of one daemon."""

    def __init__(self, root, node_name=NODE_NAME):
        self.root = root
        self.node_name = node_name
        self.dirs = {name: os.path.join(root, sub) for name, sub in [
            ("ConfigDir", "etc"), ("ZonesDir", "etc/zones.d"), ("DataDir", "lib"),
            ("LogDir", "log"), ("CacheDir", "cache"), ("SpoolDir", "spool"),
            ("InitRunDir", "run")]}
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)
        self.main_config = os.path.join(self.dirs["ConfigDir"], "icinga2.conf")
        self.certs = os.path.join(self.dirs["DataDir"], "certs")
        self.port = None
        self.password = None
        self.process = None
        self.console_log = os.path.join(self.dirs["LogDir"], "console.log")

    def defines(self):
        args = []
        for name, path in self.dirs.items():
            args += ["-D", f"{name}={path}"]
        return args

    def icinga2(self, *args, timeout=60):
        """Runs an icinga2 command on this instance's directories."""
        return subprocess.run([ICINGA2, *args, *self.defines()], env=_user_env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout)

    def make_certificates(self, cache_dir=None):
        """A CA and the certificate of every node in DataDir/certs, where the ApiListener looks.

        Making the keys takes seconds, so a cache directory may keep them for
        later runs; it is filled atomically, so parallel tests can share it.
        """
        if cache_dir and _certificates_fresh(cache_dir):
            shutil.copytree(cache_dir, self.certs, dirs_exist_ok=True)
            return
        if cache_dir:
            shutil.rmtree(cache_dir, ignore_errors=True)  # expiring, or never filled
        os.makedirs(self.certs, exist_ok=True)
        # Made with certtool rather than `icinga2 pki`, whose certificates
        # carry no key identifiers: Python 3.13's default TLS context (the
        # tests' REST client) refuses them ("Missing Authority Key
        # Identifier"). The CA's key stays beside them; nothing reads it.
        _certificate(self.certs, "ca", ['cn = "Icinga CA"', "ca", "cert_signing_key",
                                        "crl_signing_key"])
        for name in NODE_NAMES:
            _certificate(self.certs, name,
                         [f'cn = "{name}"', f'dns_name = "{name}"', "tls_www_server",
                          "tls_www_client", "signing_key", "encryption_key"],
                         signer="ca")
        if cache_dir:
            os.makedirs(os.path.dirname(os.path.abspath(cache_dir)), exist_ok=True)
            staging = tempfile.mkdtemp(prefix=".certs-", dir=os.path.dirname(os.path.abspath(cache_dir)))
            shutil.copytree(self.certs, staging, dirs_exist_ok=True)
            try:
                os.rename(staging, cache_dir)
            except OSError:
                shutil.rmtree(staging)  # another test was quicker

    def share_certificates(self, other):
        """The CA and node certificates that other made, for a node it trusts."""
        shutil.copytree(other.certs, self.certs, dirs_exist_ok=True)

    def write_config(self, body, plugin_dir, parent=None, agents=(), accept_commands=False):
        """The main configuration: the API, a checker, the shipped commands and body.

        parent: the Instance whose zone is the parent of ours (we are its agent).
        agents: Instances with written configurations, in child zones of ours;
        this daemon connects to each.
        accept_commands: whether the parent may have us run its checks.
        """
        self.port = free_port()
        self.password = secrets.token_hex(16)
        zones = ["object Endpoint NodeName { }",
                 "object Zone ZoneName {",
                 "  endpoints = [ NodeName ]"]
        if parent:
            zones += [f"  parent = {icinga_string(parent.node_name)}", "}",
                      f"object Endpoint {icinga_string(parent.node_name)} {{ }}",
                      f"object Zone {icinga_string(parent.node_name)} {{",
                      f"  endpoints = [ {icinga_string(parent.node_name)} ]"]
        zones.append("}")
        for agent in agents:
            zones += [f"object Endpoint {icinga_string(agent.node_name)} {{",
                      '  host = "127.0.0.1"',
                      f"  port = {agent.port}",
                      "}",
                      f"object Zone {icinga_string(agent.node_name)} {{",
                      f"  endpoints = [ {icinga_string(agent.node_name)} ]",
                      "  parent = ZoneName",
                      "}"]
        zones = "\n".join(zones)
        text = f"""// Written by the velk-check-time tests for one run.
const NodeName = {icinga_string(self.node_name)}
const ZoneName = NodeName
const PluginDir = {icinga_string(plugin_dir)}

include <itl>
// The ITL's plugin commands: velk_ntp_drift imports their ipv4-or-ipv6.
include <plugins>
include {icinga_string(SHIPPED_COMMANDS)}

object FileLogger "main-log" {{
  path = LogDir + "/icinga2.log"
  severity = "notice"
}}

{zones}

object ApiListener "api" {{
  bind_host = "127.0.0.1"
  bind_port = {self.port}
  accept_config = false
  accept_commands = {"true" if accept_commands else "false"}
}}

object ApiUser {icinga_string(API_USER)} {{
  password = {icinga_string(self.password)}
  permissions = [ "objects/query/Host", "objects/query/Service", "objects/query/Endpoint" ]
}}

object CheckerComponent "checker" {{ }}

{body}
"""
        with open(self.main_config, "w") as f:
            f.write(text)

    def validate(self):
        """`icinga2 daemon -C` on the main configuration; it writes the objects
        to CacheDir/icinga2.debug."""
        return self.icinga2("daemon", "-C", *_validation_options(), "-c", self.main_config)

    def start(self, env=None):
        """Starts the daemon in its own process group.

        env: the environment of the daemon and so of its checks (default: ours).
        """
        state = os.path.join(self.dirs["DataDir"], "icinga2.state")
        if os.path.exists(state):
            os.remove(state)
        with open(self.console_log, "ab") as log:
            self.process = subprocess.Popen(
                [ICINGA2, "daemon", "-c", self.main_config, *self.defines()],
                env=_user_env(env), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)

    def stop(self, bound=10):
        """SIGTERM to the daemon; SIGKILL to its process group after bound seconds."""
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            # The group is the one the daemon was started in; its leader is
            # not yet reaped, so the group id still names only its processes.
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=bound)

    def logs(self):
        """The daemon's console output and log file, for failure messages."""
        out = []
        for path in (self.console_log, os.path.join(self.dirs["LogDir"], "icinga2.log")):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    out.append(f"--- {path}\n{f.read()}")
        return "\n".join(out)

    def api_get(self, path, timeout=5):
        """A GET on the REST API; the parsed JSON answer."""
        context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.crt"))
        # The certificate names the node, and the test connects to the address.
        context.check_hostname = False
        auth = base64.b64encode(f"{API_USER}:{self.password}".encode()).decode()
        request = urllib.request.Request(
            f"https://127.0.0.1:{self.port}{path}",
            headers={"Accept": "application/json", "Authorization": f"Basic {auth}"})
        with urllib.request.urlopen(request, context=context, timeout=timeout) as answer:
            return json.load(answer)

    def last_check_results(self):
        """Service name -> its last check result (a dict), for services checked so far."""
        answer = self.api_get("/v1/objects/services?attrs=name&attrs=last_check_result")
        return {r["attrs"]["name"]: r["attrs"]["last_check_result"]
                for r in answer["results"] if r["attrs"]["last_check_result"]}

    def endpoints(self):
        """Endpoint name -> whether this daemon is connected to it (False for itself)."""
        answer = self.api_get("/v1/objects/endpoints?attrs=name&attrs=connected")
        return {r["attrs"]["name"]: r["attrs"]["connected"] for r in answer["results"]}

    def _poll(self, fetch, done, timeout, failure):
        """Calls fetch until done holds for its answer, which it returns.

        failure: the answer so far (None before the API is up) -> the message
        of the TimeoutError raised when timeout seconds have passed.
        """
        deadline = time.monotonic() + timeout
        answer = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"icinga2 ended with status {self.process.returncode}\n{self.logs()}")
            try:
                answer = fetch()
            except (OSError, ValueError):
                answer = None  # the API is not up yet
            if answer is not None and done(answer):
                return answer
            time.sleep(0.2)
        raise TimeoutError(f"{failure(answer)} after {timeout}s\n{self.logs()}")

    def wait_until_serving(self, timeout):
        """Polls until the REST API answers."""
        self._poll(self.endpoints, lambda _: True, timeout, lambda _: "no answer from the API")

    def wait_for_results(self, names, timeout):
        """Polls the API until every named service has a check result."""
        return self._poll(self.last_check_results, lambda r: all(n in r for n in names),
                          timeout, lambda r: f"no check results for {sorted(set(names) - set(r or {}))}")
