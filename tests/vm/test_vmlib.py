# SPDX-License-Identifier: Apache-2.0
"""The VM harness itself: what a guest script leaves comes back exactly."""
import calendar
import hashlib
import lzma
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import vmlib


class CaseCaptureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base32 = shutil.which("base32")
        cls.vm = vmlib.run_in_vm(r"""
vm_case plain sh -c 'printf "one\ntwo"; printf "warn\n" >&2; exit 7'
vm_case empty true
vm_case args sh -c 'for a in "$@"; do echo "[$a]"; done' sh "a b" "" '$x'
export KEEP=kept
vm_case_as nobody user sh -c 'id -u; echo "$KEEP"'
vm_case_as nobody user_args sh -c 'for a in "$@"; do echo "[$a]"; done' sh -c --x "a b" "" '$y'
vm_case extra_binary base32 /velk/data.txt
vm_case date sh -c 'date -u +%s; cat /proc/uptime'
head -c 3000 /dev/urandom >/out/random.bin
sha256sum </out/random.bin | cut -d' ' -f1 >/out/random.sum
echo "to the script's stdout"
echo "to the script's stderr" >&2
vm_case bad/name true
exit 5
""", machine="q35", rtc_base="2030-06-01T08:00:00", timeout=120,
            binaries=[cls.base32], files={"velk/data.txt": "hi\n"})

    def test_status_and_output_of_each_case(self):
        vm = self.vm
        self.assertEqual(vm.status, 5, vm.describe())
        self.assertFalse(vm.timed_out)
        self.assertEqual(vm.qemu_status, 0)
        plain = vm.case("plain")
        self.assertEqual((plain.status, plain.stdout, plain.stderr),
                         (7, "one\ntwo", "warn\n"))
        self.assertEqual(plain.lines, ["one"])
        empty = vm.case("empty")
        self.assertEqual((empty.status, empty.stdout, empty.stderr),
                         (0, "", ""))
        self.assertEqual(vm.case("args").lines, ["[a b]", "[]", "[$x]"])

    def test_case_as_another_user_keeps_the_environment(self):
        user = self.vm.case("user")
        self.assertEqual((user.status, user.lines), (0, ["65534", "kept"]))
        self.assertEqual(self.vm.case("user_args").lines,
                         ["[-c]", "[--x]", "[a b]", "[]", "[$y]"])

    def test_binaries_come_with_their_libraries(self):
        out = self.vm.case("extra_binary")
        self.assertEqual((out.status, out.stdout, out.stderr),
                         (0, "NBUQU===\n", ""))

    def test_files_and_script_output(self):
        files = self.vm.files
        self.assertEqual(len(files["random.bin"]), 3000)
        self.assertEqual(hashlib.sha256(files["random.bin"]).hexdigest(),
                         files["random.sum"].decode().strip())
        self.assertEqual(files["script.stdout"], b"to the script's stdout\n")
        self.assertEqual(files["script.stderr"],
                         b"to the script's stderr\n"
                         b"vm_case: bad case name 'bad/name'\n")
        self.assertNotIn("bad/name", self.vm.outputs)

    def test_system_time_starts_at_the_rtc_base(self):
        start = calendar.timegm((2030, 6, 1, 8, 0, 0))
        date, uptime = self.vm.case("date").lines
        got, uptime = int(date), float(uptime.split()[0])
        # The kernel set the system clock from the RTC, which qemu started
        # at the base and runs from the host's clock: no longer than qemu ran.
        set_uptime, set_rtc = vmlib.clock_setting(self.vm)
        self.assertGreaterEqual(set_rtc, start)
        self.assertLessEqual(set_rtc, start + math.ceil(self.vm.host_seconds))
        # Since then the system clock has run on the guest's own clock.
        self.assertGreaterEqual(got, set_rtc)
        self.assertLessEqual(got, set_rtc + math.ceil(uptime - set_uptime) + 1)

    def test_missing_case_names_the_console(self):
        with self.assertRaises(KeyError) as caught:
            self.vm.case("nonesuch")
        self.assertIn("@@VELK-VM@@ init", str(caught.exception))


class TimeoutTest(unittest.TestCase):
    def test_hung_guest_is_killed(self):
        # Long enough for a boot to reach the script: a few times as long as
        # a whole run takes on this machine now.
        quick = vmlib.run_in_vm("true\n", timeout=300)
        self.assertEqual(quick.status, 0, quick.describe())
        vm = vmlib.run_in_vm("echo started >/out/mark\nsleep 600\n",
                             timeout=10 + 3 * quick.host_seconds)
        self.assertTrue(vm.timed_out)
        self.assertIsNone(vm.status)
        self.assertEqual(vm.qemu_status, -9)
        self.assertIn("@@VELK-VM@@ init", vm.console)
        self.assertEqual(vm.files, {})


def _qemu_children(parent):
    """PIDs of the qemu processes whose parent is `parent`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                comm_and_rest = f.read()
        except OSError:
            continue
        comm = comm_and_rest[comm_and_rest.index("(") + 1:
                             comm_and_rest.rindex(")")]
        ppid = int(comm_and_rest.rsplit(")", 1)[1].split()[1])
        if ppid == parent and comm.startswith("qemu-system"):
            found.append(int(pid))
    return found


def _running(pid):
    """True while `pid` exists and is no zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class OrphanTest(unittest.TestCase):
    def test_qemu_dies_with_the_test_process(self):
        # A test process killed from outside (a CTest timeout) must not leave
        # its VM running.
        code = "import vmlib\nvmlib.run_in_vm('sleep 600', timeout=300)\n"
        child = subprocess.Popen([sys.executable, "-c", code],
                                 stdin=subprocess.DEVNULL)
        try:
            qemu = []
            deadline = time.monotonic() + 60
            while not qemu and time.monotonic() < deadline:
                time.sleep(0.2)
                qemu = _qemu_children(child.pid)
        finally:
            child.kill()
            child.wait()
        self.assertEqual(len(qemu), 1, "the child started no qemu")
        deadline = time.monotonic() + 10
        while _running(qemu[0]) and time.monotonic() < deadline:
            time.sleep(0.1)
        alive = _running(qemu[0])
        if alive:
            os.kill(qemu[0], signal.SIGKILL)
        self.assertFalse(alive, "qemu outlived its test process")


class KernelTest(unittest.TestCase):
    def test_vmlinux_is_the_bzimage_payload(self):
        images = vmlib.kernel_images()
        self.assertTrue(images[-1].endswith("bzImage"), images)
        self.assertTrue(images[0].endswith("vmlinux"), images)
        with open(images[0], "rb") as f:
            self.assertEqual(f.read(), vmlib.extract_vmlinux(images[-1]))

    def test_xz_and_zstd_payloads_give_the_elf(self):
        # Debian 12's kernels are xz, Debian 13's zstd; the kernel's build
        # appends the decompressed size to the payload.
        elf = b"\x7fELF" + os.urandom(5000)
        size = len(elf).to_bytes(4, "little")
        xz = lzma.compress(elf, format=lzma.FORMAT_XZ) + size
        zstd = subprocess.run(["zstd", "-c", "-q"], input=elf, capture_output=True,
                              check=True).stdout + size
        for name, payload in (("xz", xz), ("zstd", zstd)):
            with self.subTest(name=name):
                setup = bytearray(5 * 512)
                setup[0x1F1] = 4
                setup[0x202:0x206] = b"HdrS"
                struct.pack_into("<II", setup, 0x248, 100, len(payload))
                path = os.path.join(self.scratch, f"bzImage-{name}")
                with open(path, "wb") as f:
                    f.write(bytes(setup) + bytes(100) + payload + bytes(64))
                self.assertEqual(vmlib.extract_vmlinux(path), elf)

    def test_busybox_of_either_layout_is_staged(self):
        for layout in ("bin", "usr/bin"):
            with self.subTest(layout=layout):
                unpacked = os.path.join(self.scratch, "unpacked-" + layout.replace("/", "-"))
                staged = os.path.join(self.scratch, "staged-" + layout.replace("/", "-"))
                os.makedirs(os.path.join(unpacked, layout))
                os.mkdir(staged)
                with open(os.path.join(unpacked, layout, "busybox"), "wb") as f:
                    f.write(b"busybox of " + layout.encode())
                vmlib._stage_busybox(unpacked, staged)
                with open(os.path.join(staged, "busybox"), "rb") as f:
                    self.assertEqual(f.read(), b"busybox of " + layout.encode())

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="velk-vmlib-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def test_bzimage_boots_too(self):
        # What a run falls back to when the PVH entry does not work.
        bzimage = vmlib.kernel_images()[-1]
        vm = vmlib.run_in_vm("vm_case up true", kernel=bzimage, timeout=120)
        self.assertEqual((vm.status, vm.kernel, vm.case("up").status),
                         (0, bzimage, 0), vm.describe())


if __name__ == "__main__":
    unittest.main()
