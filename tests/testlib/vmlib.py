# SPDX-License-Identifier: Apache-2.0
"""Running shell scripts inside a small Linux VM that has a real RTC.

The machines the project builds on have no RTC, so tests that need one boot
Debian's own kernel under qemu (TCG, no KVM) with an initramfs of busybox and
the binaries under test. On the amd64 machines "pc" and "q35", /dev/rtc0 is
the kernel's rtc_cmos driver on qemu's emulated MC146818 RTC; on the arm64
machine "virt" (qemu-system-aarch64, a Cortex-A57) it is rtc-pl031 on an ARM
PL031, a 32-bit count of seconds.

    import vmlib
    result = vmlib.run_in_vm('''
        vm_case read velk-check-time read-rtc --rtc-device /dev/rtc0
        vm_case_as nobody read_user velk-check-time read-rtc --rtc-device /dev/rtc0
    ''', machine="pc", rtc_base="2024-03-01T12:00:00")
    result.case("read").status      # exit status of that command
    result.case("read").lines       # its standard output, as lines
    result.case("read").stderr      # its standard error, exactly

run_in_vm(script, machine="pc", rtc_base=..., timeout=120, binaries=None,
          files=None, kernel=None) -> VmResult boots one VM, runs `script` in
it and powers it off. Boot one VM per group of cases: a boot costs a few
seconds. VmResult has status, timed_out, console, files, outputs (case name
-> velk.Result(status, stdout, stderr, lines), as for a run on the host),
kernel and qemu_status.

The guest, as `script` sees it:
  - It runs as root under busybox sh, in /, with PATH=/bin:/sbin, stdin
    /dev/null; /proc, /sys and /dev (devtmpfs) are mounted; /tmp is empty.
  - Every busybox applet is in /bin. Each of `binaries` (default: the file
    named by $VELK_BINARY) is in /bin under its own name, together with the
    shared libraries it needs and the loader. The binaries must be built for
    the machine's architecture (ARCHS).
  - /etc/passwd and /etc/group know root (0) and nobody (65534).
  - The system time is set by the kernel from the RTC at boot (whole
    seconds), so it starts at rtc_base plus the boot time; `date -u -s`
    sets it. The RTC advances with the guest's clock (clock=vm).
  - Shell functions:
      vm_case NAME CMD [ARG...]
          runs CMD; its stdout, stderr and exit status become
          VmResult.case(NAME). NAME: letters, digits, '_', '-', '.'.
      vm_case_as USER NAME CMD [ARG...]
          the same, run as USER through `su -p` (the environment is kept).
      vm_wait_change CMD [ARG...]
          runs CMD again and again until its standard output differs from
          that of its first run (for example a read of the RTC: it returns
          just after the RTC's seconds have ticked).
  - Any file the script writes into /out comes back in VmResult.files (by
    name; no subdirectories). The script's own stdout and stderr come back
    as files "script.stdout" and "script.stderr".
  - The script's exit status is VmResult.status.

The RTC of "pc" and "q35" takes the years in RTC_YEARS (both ends included);
the driver refuses a time outside them with EINVAL. The PL031 of "virt" takes
the times in PL031_RANGE.

Use from a test area's CMakeLists.txt:
    velk_e2e_test(vm_my_test test_my_vm LABELS vm TIMEOUT 300
      ENVIRONMENT VELK_VM_CACHE=${VELK_VM_CACHE})

Kernel and base initramfs are cached in $VELK_VM_CACHE (CMake points it into
the build tree); the first use downloads linux-image-<version>-<arch> with
`apt-get download` (the version linux-image-<arch> depends on; missing or
stale package lists are refreshed first, as root), unpacks it
with dpkg -x without installing it, and on amd64 unpacks the bzImage's xz
(Debian 12) or zstd (Debian 13, with the zstd program) payload into an ELF
vmlinux that qemu boots through its PVH entry. If that
boot fails the bzImage is used instead. The arm64 kernel is an Image that
qemu boots as it is. The arm64 busybox comes from busybox-static:arm64 the
same way (installing it would replace the amd64 one). Several test processes
may share the cache at once.
"""
import base64
import ctypes
import fcntl
import gzip
import hashlib
import lzma
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import velk

MACHINES = ("pc", "q35", "virt")
# The Debian architecture of each machine type.
ARCHS = {"pc": "amd64", "q35": "amd64", "virt": "arm64"}
# ELF e_machine of each architecture, and where the arm64 libraries live on
# an amd64 host: the cross toolchain's first, then multiarch.
_ELF_MACHINES = {62: "amd64", 183: "arm64"}
_ARM64_LIBRARY_DIRS = ("/usr/aarch64-linux-gnu/lib", "/usr/lib/aarch64-linux-gnu",
                       "/lib/aarch64-linux-gnu")

# The years each machine's RTC takes. Before 1970 the kernel's RTC core
# refuses. The ACPI tables of "pc" are of revision 1, too old for the kernel
# to use their century register, so it keeps two-digit years 1970-2069; "q35"
# has revision 3 and the kernel takes years up to 1900 + 255.
RTC_YEARS = {"pc": (1970, 2069), "q35": (1970, 2155)}
# The PL031 counts seconds since 1970 in 32 bits, unsigned: its first and
# last second, UTC.
PL031_RANGE = ("1970-01-01 00:00:00", "2106-02-07 06:28:15")

_MARK = "@@VELK-VM@@"
_FILE = "@@VELK-FILE@@"
_B64 = "@@VELK-B64@@"
_CASE_NAME = re.compile(r"^[A-Za-z0-9_.-]+$")


class VmResult:
    """The outcome of one VM run.

    status: the script's exit status, or None when the guest never reported
        one (it crashed, or the run timed out).
    timed_out: True when the harness had to kill qemu.
    console: everything the guest wrote on its serial console.
    files: {name: bytes} of the files the script left in /out.
    outputs: {case name: velk.Result}.
    kernel: the kernel image that was booted.
    qemu_status: qemu's exit status (negative: killed by that signal).
    host_seconds: how long qemu ran, by the host's monotonic clock.
    """

    def __init__(self, status, timed_out, console, files, kernel,
                 qemu_status, host_seconds):
        self.host_seconds = host_seconds
        self.status = status
        self.timed_out = timed_out
        self.qemu_status = qemu_status
        self.console = console
        self.files = files
        self.kernel = kernel
        self.outputs = {}
        for name, data in files.items():
            if not name.endswith(".status"):
                continue
            case = name[:-len(".status")]
            self.outputs[case] = velk.Result(
                int(data.decode().strip()),
                files.get(case + ".stdout", b"").decode("utf-8", "replace"),
                files.get(case + ".stderr", b"").decode("utf-8", "replace"))

    def case(self, name):
        """The output of case `name`; KeyError with the console if missing."""
        if name not in self.outputs:
            raise KeyError(f"no case {name!r} in the VM run; {self.describe()}")
        return self.outputs[name]

    def describe(self):
        """A summary for failure messages: status, script output, console."""
        return (f"status={self.status} timed_out={self.timed_out}\n"
                f"script stdout: {self.files.get('script.stdout', b'')!r}\n"
                f"script stderr: {self.files.get('script.stderr', b'')!r}\n"
                f"console:\n{self.console}")

    def __repr__(self):
        return (f"VmResult(status={self.status}, timed_out={self.timed_out}, "
                f"cases={sorted(self.outputs)})")


class VmError(Exception):
    """The VM could not be prepared or started."""


# ---- The guest's side --------------------------------------------------------

_INIT = f"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages would land between the lines of the report below.
dmesg -n 1
# When the kernel set the system clock from the RTC (clock_setting()).
mkdir -p /out
dmesg | grep "setting system clock to" >/out/hctosys
export PATH=/bin:/sbin HOME=/
cd /
echo "{_MARK} init"
/bin/sh -c '. /velk/lib.sh && . /velk/script.sh' </dev/null \\
    >/out/script.stdout 2>/out/script.stderr
status=$?
for f in /out/* ; do
  [ -f "$f" ] || continue
  echo "{_FILE} $(basename "$f") $(wc -c <"$f")"
  base64 "$f" | sed 's/^/{_B64} /'
done
echo "{_MARK} status $status"
poweroff -f
"""

_LIB = r"""# Helpers for VM test scripts.
vm_case_name_ok() {
  case "$1" in
    ''|*[!A-Za-z0-9_.-]*) echo "vm_case: bad case name '$1'" >&2; return 1 ;;
  esac
}

# vm_case NAME CMD [ARG...]: runs CMD; its stdout, stderr and exit status go
# to /out/NAME.stdout, /out/NAME.stderr and /out/NAME.status.
vm_case() {
  vm_case_name_ok "$1" || return 1
  _vm_name=$1
  shift
  "$@" </dev/null >"/out/$_vm_name.stdout" 2>"/out/$_vm_name.stderr"
  echo $? >"/out/$_vm_name.status"
}

# vm_case_as USER NAME CMD [ARG...]: the same, as USER.
vm_case_as() {
  _vm_user=$1
  shift
  vm_case_name_ok "$1" || return 1
  _vm_name=$1
  shift
  # su permutes its arguments: options first, then "--" so that none of the
  # command's arguments is taken for one of su's.
  vm_case "$_vm_name" su -p -s /bin/sh -c 'exec "$0" "$@"' -- "$_vm_user" "$@"
}

# vm_wait_change CMD [ARG...]: runs CMD until its output changes.
vm_wait_change() {
  _vm_first=$("$@")
  while [ "$("$@")" = "$_vm_first" ]; do :; done
}
"""

_PASSWD = "root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n"
_GROUP = "root:x:0:\nnogroup:x:65534:\n"


# ---- cpio (newc) ---------------------------------------------------------------

class _Cpio:
    """Writes a newc cpio archive, the format the kernel unpacks."""

    def __init__(self):
        self._parts = []
        self._ino = 1
        self._dirs = set()

    def _entry(self, name, mode, data=b""):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08x}" for v in (
            self._ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0,
            len(name_bytes), 0))
        self._ino += 1
        self._parts.append(header.encode() + name_bytes)
        self._pad()
        self._parts.append(data)
        self._pad()

    def _pad(self):
        size = sum(len(p) for p in self._parts)
        self._parts.append(b"\0" * (-size % 4))

    def directory(self, path):
        path = path.strip("/")
        if not path or path in self._dirs:
            return
        self.directory(os.path.dirname(path))
        self._dirs.add(path)
        self._entry(path, 0o040755)

    def file(self, path, data, mode=0o644):
        path = path.strip("/")
        self.directory(os.path.dirname(path))
        if isinstance(data, str):
            data = data.encode()
        self._entry(path, 0o100000 | mode, data)

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return b"".join(self._parts)


# ---- Cache ---------------------------------------------------------------------

def cache_dir():
    """The cache directory: $VELK_VM_CACHE, else one in the temp directory."""
    path = os.environ.get("VELK_VM_CACHE") or os.path.join(
        tempfile.gettempdir(), f"velk-vm-cache-{os.getuid()}")
    os.makedirs(path, exist_ok=True)
    return path


class _Lock:
    """An exclusive lock on the cache, between processes."""

    def __init__(self, directory):
        self._path = os.path.join(directory, "lock")

    def __enter__(self):
        self._fd = os.open(self._path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC,
                           0o644)
        fcntl.flock(self._fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self._fd, fcntl.LOCK_UN)
        os.close(self._fd)


def _run(cmd, cwd=None, timeout=600):
    return subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


def _apt_get_update():
    if os.getuid() == 0:
        _run(["apt-get", "update", "-q"])


def _kernel_package(arch):
    """(linux-image-<version>-<arch> to download, its cache directory's name),
    the version that linux-image-<arch> depends on."""
    out = _run(["apt-cache", "depends", f"linux-image-{arch}:{arch}"]).stdout
    m = re.search(rf"Depends:\s*(linux-image-\S+-{arch})\b", out)
    return (f"{m.group(1)}:{arch}", m.group(1)) if m else None


def _busybox_package(arch):
    """(busybox-static:<arch> at its candidate version, the cache's name)."""
    out = _run(["apt-cache", "show", "--no-all-versions",
                f"busybox-static:{arch}"]).stdout
    m = re.search(r"^Version:\s*(\S+)", out, re.M)
    if not m:
        return None
    return (f"busybox-static:{arch}={m.group(1)}",
            f"busybox-static-{arch}-{m.group(1).replace(':', '_')}")


XZ_MAGIC = b"\xfd7zXZ\x00"
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"


def _decompressed(payload, bzimage):
    """A bzImage's payload decompressed: xz (Debian 12) or zstd (Debian 13)."""
    if payload.startswith(XZ_MAGIC):
        return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(payload)
    if payload.startswith(ZSTD_MAGIC):
        # Python has no zstd before 3.14: the zstd program does it. The
        # kernel's build appends the size of the decompressed kernel, four
        # bytes, to the frame.
        zstd = shutil.which("zstd")
        if zstd is None:
            raise VmError(f"the payload of {bzimage} is zstd-compressed and zstd "
                          "is not installed (package zstd)")
        proc = subprocess.run([zstd, "-d", "-c", "-q"], input=payload[:-4],
                              capture_output=True, timeout=120)
        if proc.returncode != 0:
            raise VmError(f"zstd -d failed on the payload of {bzimage}: "
                          f"{proc.stderr.decode(errors='replace').strip()}")
        return proc.stdout
    raise VmError(f"the payload of {bzimage} is neither xz- nor zstd-compressed "
                  f"(it starts {payload[:6].hex()})")


def extract_vmlinux(bzimage):
    """The ELF kernel inside a bzImage, from its xz- or zstd-compressed payload."""
    with open(bzimage, "rb") as f:
        data = f.read()
    if data[0x202:0x206] != b"HdrS":
        raise VmError(f"{bzimage} is no bzImage")
    setup_sects = data[0x1F1] or 4
    payload_offset, payload_length = struct.unpack_from("<II", data, 0x248)
    start = (setup_sects + 1) * 512 + payload_offset
    elf = _decompressed(data[start:start + payload_length], bzimage)
    if not elf.startswith(b"\x7fELF"):
        raise VmError(f"the payload of {bzimage} is no ELF file")
    return elf


def _write_atomically(path, data):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _stage_kernel(unpacked, staged):
    """The kernel of an unpacked linux-image package, as qemu boots it."""
    boot = os.path.join(unpacked, "boot")
    images = [n for n in os.listdir(boot) if n.startswith("vmlinuz-")]
    if len(images) != 1:
        raise VmError(f"the package holds the kernels {images}")
    image = os.path.join(boot, images[0])
    if images[0].endswith("-arm64"):
        # Debian's arm64 kernel is a plain Image (with an EFI stub), which
        # qemu boots as it is.
        shutil.copy(image, os.path.join(staged, "Image"))
        return
    shutil.copy(image, os.path.join(staged, "bzImage"))
    try:
        elf = extract_vmlinux(os.path.join(staged, "bzImage"))
        _write_atomically(os.path.join(staged, "vmlinux"), elf)
    except (VmError, lzma.LZMAError) as e:
        # The bzImage boots too, only slower; KernelTest fails on it.
        print(f"vmlib: no vmlinux, the VMs boot the bzImage: {e}", file=sys.stderr)


def _stage_busybox(unpacked, staged):
    """busybox-static's binary: in bin/ up to Debian 12, in usr/bin/ from 13."""
    for path in (os.path.join("bin", "busybox"), os.path.join("usr", "bin", "busybox")):
        if os.path.isfile(os.path.join(unpacked, path)):
            shutil.copy(os.path.join(unpacked, path), os.path.join(staged, "busybox"))
            return
    raise VmError("the busybox-static package holds neither bin/busybox nor "
                  "usr/bin/busybox")


def _fetch(cache, package, stage):
    """Downloads package = (name, cache name), unpacks it and lets `stage`
    put what the VM needs of it into cache/<cache name>/."""
    name, cached = package
    target = os.path.join(cache, cached)
    work = tempfile.mkdtemp(prefix="download-", dir=cache)
    try:
        proc = _run(["apt-get", "download", name], cwd=work)
        if proc.returncode != 0:
            raise VmError(f"apt-get download {name} failed: {proc.stderr}")
        debs = [n for n in os.listdir(work) if n.endswith(".deb")]
        if len(debs) != 1:
            raise VmError(f"apt-get download {name} gave {debs}")
        unpacked = os.path.join(work, "root")
        proc = _run(["dpkg-deb", "-x", os.path.join(work, debs[0]), unpacked])
        if proc.returncode != 0:
            raise VmError(f"dpkg-deb -x failed: {proc.stderr}")
        staged = os.path.join(work, "staged")
        os.mkdir(staged)
        stage(unpacked, staged)
        os.rename(staged, target)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _fetched(cache, package, stage, what):
    """cache/<cache name>/, downloaded and unpacked first if it is not there."""
    if package is None:
        raise VmError(f"apt-cache knows no {what}")
    target = os.path.join(cache, package[1])
    if not os.path.isdir(target):
        _fetch(cache, package, stage)
    return target


def _package_dir(cache, lookup, stage, what, fallback):
    """The cached package's directory, fetched first if need be.

    Missing or stale package lists are refreshed once (as root); should that
    not help, a package fetched before (a directory whose name matches the
    regular expression `fallback`) will do."""
    # The look-up takes a second: while the cache is warm it runs in parallel
    # with the other test processes.
    package = lookup()
    # Under the lock, so that only one process refreshes the lists (apt-get
    # update fails at once while another holds them) or fetches the package.
    with _Lock(cache):
        if package is None:
            # The lists may have been refreshed while this process waited.
            package = lookup()
        try:
            return _fetched(cache, package, stage, what)
        except VmError:
            _apt_get_update()
        try:
            return _fetched(cache, lookup(), stage, what)
        except VmError:
            cached = [os.path.join(cache, n) for n in os.listdir(cache)
                      if re.fullmatch(fallback, n)]
            if not cached:
                raise
            return max(cached, key=os.path.getmtime)


_package_dirs = {}  # (cache directory, what) -> its directory, for this process


def _cached_package(what, lookup, stage, fallback):
    cache = cache_dir()
    if (cache, what) not in _package_dirs:
        _package_dirs[cache, what] = _package_dir(cache, lookup, stage, what,
                                                  fallback)
    return _package_dirs[cache, what]


def kernel_images(arch="amd64"):
    """Paths of the cached kernel of `arch`: on amd64 [vmlinux, bzImage], the
    ELF first if any; on arm64 [Image]."""
    directory = _cached_package(
        f"linux-image-{arch}", lambda: _kernel_package(arch), _stage_kernel,
        rf"linux-image-.*-{arch}")
    images = [os.path.join(directory, n) for n in ("vmlinux", "bzImage", "Image")]
    return [p for p in images if os.path.exists(p)]


def _busybox(arch):
    if arch != "amd64":
        directory = _cached_package(
            f"busybox-static:{arch}", lambda: _busybox_package(arch),
            _stage_busybox, rf"busybox-static-{arch}-.*")
        return os.path.join(directory, "busybox")
    for path in ("/bin/busybox", "/usr/bin/busybox"):
        if os.path.exists(path):
            return path
    raise VmError("busybox is not installed (busybox-static)")


def base_initramfs(arch="amd64"):
    """The cached gzip cpio with busybox, /init and the helpers."""
    cache = cache_dir()
    with open(_busybox(arch), "rb") as f:
        busybox = f.read()
    key = hashlib.sha256(busybox + _INIT.encode() + _LIB.encode() +
                         _PASSWD.encode() + _GROUP.encode()).hexdigest()[:16]
    path = os.path.join(cache, f"base-{key}.cpio.gz")
    if os.path.exists(path):
        return path
    with _Lock(cache):
        if not os.path.exists(path):
            cpio = _Cpio()
            for d in ("bin", "sbin", "dev", "proc", "sys", "tmp", "out",
                      "etc", "velk"):
                cpio.directory(d)
            cpio.file("bin/busybox", busybox, 0o755)
            cpio.file("init", _INIT, 0o755)
            cpio.file("velk/lib.sh", _LIB)
            cpio.file("etc/passwd", _PASSWD)
            cpio.file("etc/group", _GROUP)
            _write_atomically(path, gzip.compress(cpio.finish(), 6))
    return path


# ---- The per-run part ----------------------------------------------------------

def elf_arch(binary):
    """The Debian architecture an ELF file is built for, from its e_machine;
    None for a file that is no ELF file (a script)."""
    with open(binary, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF":
        return None
    machine = struct.unpack_from("<H", header, 18)[0]
    if machine not in _ELF_MACHINES:
        raise VmError(f"{binary} is built for ELF machine {machine}")
    return _ELF_MACHINES[machine]


def machine_for(binary):
    """The first machine type of the architecture `binary` is built for."""
    arch = elf_arch(binary)
    return next(m for m in MACHINES if ARCHS[m] == arch)


def _readelf(binary, option):
    proc = _run(["readelf", "-W", option, binary])
    if proc.returncode != 0:
        raise VmError(f"readelf {option} {binary} failed: {proc.stderr}")
    return proc.stdout


def _arm64_shared_libraries(binary):
    """(host path, guest path) of the loader and the libraries an arm64
    binary needs, its NEEDED entries followed through the arm64 library
    directories of the host. ldd cannot run a foreign loader."""
    interp = re.search(r"Requesting program interpreter: (\S+)\]",
                       _readelf(binary, "-l"))
    if not interp:
        return []  # static
    found = [(os.path.join(_ARM64_LIBRARY_DIRS[0],
                           os.path.basename(interp.group(1))), interp.group(1))]
    todo = [binary]
    seen = {os.path.basename(interp.group(1))}
    while todo:
        for name in re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]",
                               _readelf(todo.pop(), "-d")):
            if name in seen:
                continue
            seen.add(name)
            host = next((os.path.join(d, name) for d in _ARM64_LIBRARY_DIRS
                         if os.path.exists(os.path.join(d, name))), None)
            if host is None:
                raise VmError(f"{binary} needs {name}, which no arm64 library "
                              f"directory holds")
            found.append((host, "/lib/aarch64-linux-gnu/" + name))
            todo.append(host)
    return found


def shared_libraries(binary):
    """(host path, guest path) of the shared libraries and the loader that
    `binary` needs; on amd64 the ones `ldd` names."""
    if elf_arch(binary) == "arm64":
        return _arm64_shared_libraries(binary)
    proc = _run(["ldd", binary])
    if proc.returncode != 0:
        if "not a dynamic executable" in proc.stdout + proc.stderr:
            return []
        raise VmError(f"ldd {binary} failed: {proc.stderr}")
    libs = []
    for line in proc.stdout.splitlines():
        m = re.match(r"\s*(?:\S+\s+=>\s+)?(/\S+)\s+\(0x[0-9a-f]+\)", line)
        if m:
            libs.append((m.group(1), m.group(1)))
        elif "not found" in line:
            raise VmError(f"ldd {binary}: {line.strip()}")
    return libs


def _run_initramfs(script, binaries, files):
    cpio = _Cpio()
    cpio.file("velk/script.sh", script)
    added = set()
    for binary in binaries:
        with open(binary, "rb") as f:
            cpio.file("bin/" + os.path.basename(binary), f.read(), 0o755)
        for host, guest in shared_libraries(binary):
            if guest in added:
                continue
            added.add(guest)
            with open(os.path.realpath(host), "rb") as f:
                cpio.file(guest, f.read(), 0o755)
    for path, content in (files or {}).items():
        mode = 0o644
        if isinstance(content, tuple):
            content, mode = content
        cpio.file(path, content, mode)
    return gzip.compress(cpio.finish(), 1)


def _parse_console(console, timed_out):
    """(status, files) from the guest's report on its console.

    A run killed in the middle of the report loses its incomplete file."""
    status = None
    files = {}
    current = None
    for raw in console.splitlines():
        line = raw.strip("\r")
        if line.startswith(_FILE + " "):
            name, size = line[len(_FILE) + 1:].rsplit(" ", 1)
            current = [name, int(size), []]
            files[name] = current
        elif line.startswith(_B64 + " ") and current is not None:
            current[2].append(line[len(_B64) + 1:].strip())
        elif line.startswith(_MARK + " status "):
            status = int(line[len(_MARK) + len(" status "):])
    decoded = {}
    for name, size, chunks in files.values():
        try:
            data = base64.b64decode("".join(chunks))
        except ValueError:
            data = None
        if data is None or len(data) != size:
            if timed_out:
                continue
            raise VmError(f"file {name} from the VM is garbled: "
                          f"{console}")
        decoded[name] = data
    return status, decoded


# Per architecture: the qemu binary, its CPU and the serial console's name.
_QEMU = {
    # With qemu's default CPU vendor a few RTC read-backs in ten thousand
    # come back a second late.
    "amd64": ("qemu-system-x86_64", "qemu64,vendor=GenuineIntel", "ttyS0"),
    "arm64": ("qemu-system-aarch64", "cortex-a57", "ttyAMA0"),
}


def qemu_command(kernel, initrd, machine, rtc_base):
    """The qemu command line for one run."""
    qemu, cpu, console = _QEMU[ARCHS[machine]]
    return [
        qemu, "-accel", "tcg", "-machine", machine, "-cpu", cpu,
        "-m", "512", "-smp", "1", "-nodefaults", "-no-reboot", "-nic", "none",
        "-display", "none", "-serial", "stdio",
        "-rtc", f"base={rtc_base},clock=vm",
        "-kernel", kernel, "-initrd", initrd,
        "-append", f"console={console} quiet panic=-1 rdinit=/init" + (
            # On a busy host the emulated PIT's first interrupts come later
            # than the x86 boot's check of the timer waits for them, and the
            # kernel panics ("IO-APIC + timer doesn't work!").
            " no_timer_check" if ARCHS[machine] == "amd64" else ""),
    ]


def _die_with_parent():
    # Should the test itself be killed (a CTest timeout), its qemu goes too.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _boot(kernel, initrd, machine, rtc_base, timeout):
    cmd = qemu_command(kernel, initrd, machine, rtc_base)
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=_die_with_parent)
    timed_out = False
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        proc.kill()  # our own qemu, by its PID
        out, err = proc.communicate()
    console = out.decode("utf-8", "replace")
    return timed_out, console, err.decode("utf-8", "replace"), proc.returncode


_pvh_failed = False


def run_in_vm(script, machine="pc", rtc_base="2024-01-01T00:00:00",
              timeout=120, binaries=None, files=None, kernel=None):
    """Boots a VM, runs `script` (busybox sh) in it, returns a VmResult.

    machine: "pc" or "q35" (amd64; their RTCs take different ranges of
        years), or "virt" (arm64, a PL031).
    rtc_base: the RTC's time at power-on, UTC, as qemu's -rtc base= takes it
        ("2024-01-01T00:00:00").
    timeout: seconds after which qemu is killed; the result then has
        timed_out set and status None.
    binaries: host paths of executables to put into /bin with their shared
        libraries; default [$VELK_BINARY]. Each must be built for the
        machine's architecture.
    files: {guest path: content (str or bytes) or (content, mode)} to add.
    kernel: a kernel image to boot instead of the cached vmlinux (or its
        bzImage when the PVH entry fails).
    """
    global _pvh_failed
    if machine not in MACHINES:
        raise ValueError(f"machine must be one of {MACHINES}")
    if binaries is None:
        binaries = [os.environ["VELK_BINARY"]] if os.environ.get(
            "VELK_BINARY") else []
    arch = ARCHS[machine]
    for binary in binaries:
        if elf_arch(binary) not in (arch, None):
            raise VmError(f"{binary} is built for {elf_arch(binary)}, the "
                          f"machine {machine} is {arch}")
    images = [kernel] if kernel else kernel_images(arch)
    if _pvh_failed and len(images) > 1:
        images = [p for p in images if not p.endswith("vmlinux")]
    with tempfile.TemporaryDirectory(prefix="velk-vm-") as tmp:
        initrd = os.path.join(tmp, "initrd")
        with open(base_initramfs(arch), "rb") as f:
            base = f.read()
        with open(initrd, "wb") as f:
            f.write(base)
            f.write(_run_initramfs(script, binaries, files))
        deadline = time.monotonic() + timeout
        for image in images:
            left = max(1.0, deadline - time.monotonic())
            booted = time.monotonic()
            timed_out, console, err, code = _boot(image, initrd, machine,
                                                  rtc_base, left)
            host_seconds = time.monotonic() - booted
            started = f"{_MARK} init" in console
            if (not started and not timed_out and image.endswith("vmlinux")
                    and len(images) > 1):
                _pvh_failed = True  # the bzImage boots without PVH
                continue
            break
        if not started and not timed_out:
            raise VmError(f"the VM did not start (qemu status {code}): "
                          f"{err}\n{console}")
    status, out_files = _parse_console(console, timed_out)
    return VmResult(status, timed_out, console, out_files, image, code,
                    host_seconds)


# ---- The guest's clock against the host's --------------------------------------
# The guest's system clock runs on its own clock (a TSC whose rate the kernel
# calibrated under the emulator, off by up to a few per cent and more under
# load); qemu runs the RTC from the host's clock. A bound that compares the
# two follows both: it takes the rate of the one against the other, measured
# in the same run.

# A guest command that reads the RTC (through the kernel) and the uptime
# together: two lines, the RTC's seconds since 1970 and /proc/uptime.
CLOCKS = "cat /sys/class/rtc/rtc0/since_epoch /proc/uptime"


def clocks(text):
    """(RTC seconds, guest uptime) of the output of CLOCKS."""
    rtc, uptime = text.split("\n")[:2]
    return int(rtc), float(uptime.split()[0])


def clock_setting(vm):
    """(guest uptime, RTC seconds) when the kernel set the system clock from
    the RTC at boot: its message "[ 0.83] rtc_cmos 00:03: setting system clock
    to 2024-03-01T12:00:00 UTC (1709294400)"."""
    text = vm.files.get("hctosys", b"").decode("utf-8", "replace")
    m = re.search(r"\[\s*([0-9.]+)\][^\n]*setting system clock to [^\n]*\((\d+)\)", text)
    if not m:
        raise VmError(f"the kernel did not set the system clock from the RTC: {text!r}")
    return float(m.group(1)), int(m.group(2))


def host_seconds_per_guest_second(vm, rtc, uptime):
    """At most how many of the host's seconds, by the RTC, passed for each of
    the guest's from the boot's clock setting to (rtc, uptime), read together
    later (the RTC not set in between). The RTC's whole seconds count one
    more, so that the figure errs on the long side."""
    setting_uptime, setting_rtc = clock_setting(vm)
    return (rtc - setting_rtc + 1) / max(uptime - setting_uptime, 0.01)


def clock_drift(vm, rtc, uptime):
    """How far the guest's clock ran from the RTC between the boot's clock
    setting and (rtc, uptime), in seconds, give or take the RTC's second."""
    setting_uptime, setting_rtc = clock_setting(vm)
    return abs((uptime - setting_uptime) - (rtc - setting_rtc))
