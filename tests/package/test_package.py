"""The Debian package as cpack makes it from this build: its name, fields
and files, lintian's verdict on it, and its binary extracted and run to its
verdict; its symbols package, which turns an error report's address into
the source line; and cpack refusing to make it without the tools its
Depends and its symbols come from. Beside it the papers every package
carries: the manual page rendered with warnings on, and the one version
number they all show. And the package lists: what ./run.sh installs holds
no test tool.

Environment (set by ctest): HORALUX_BUILD, the build folder to package."""

import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "e2e"))

import harness  # noqa: E402

TIMEOUT_S = 300


def project_version():
    with open(os.path.join(SOURCE_ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(horalux VERSION ([0-9.]+)", f.read()).group(1)


def build_folder():
    build = os.environ.get("HORALUX_BUILD") or os.path.join(SOURCE_ROOT, "build")
    if not os.path.exists(os.path.join(build, "CPackConfig.cmake")):
        raise unittest.SkipTest(f"no configured build at {build} (set HORALUX_BUILD)")
    return build


def needs(*programs):
    for program in programs:
        if not shutil.which(program):
            raise unittest.SkipTest(f"{program} not installed")


def run(*argv, **options):
    return subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT_S, check=True,
                          **options)


def package_list(name):
    with open(os.path.join(SOURCE_ROOT, "scripts", name)) as f:
        return [line.split("#")[0].strip() for line in f if line.split("#")[0].strip()]


PACKAGER = ("Ana Packager", "ana@packager.example")


def configured_maintainer():
    """The Maintainer the build was configured with, if any."""
    with open(os.path.join(build_folder(), "CPackConfig.cmake")) as f:
        found = re.search(r'^set\(CPACK_PACKAGE_CONTACT "(.*)"\)$', f.read(), re.M)
    return found.group(1) if found else ""


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        needs("cpack", "dpkg-deb", "dpkg-shlibdeps", "file", "readelf", "objcopy")
        cls.work = tempfile.mkdtemp(prefix="horalux-deb-")
        # The package made from this very build, into a folder of the
        # test's own: the build folder is left as it was.
        # Made by a packager who names themselves as Debian's tools ask.
        env = {k: v for k, v in os.environ.items() if k not in ("EMAIL",)}
        env.update(DEBFULLNAME=PACKAGER[0], DEBEMAIL=PACKAGER[1])
        made = run("cpack", "-G", "DEB", "--config",
                   os.path.join(build_folder(), "CPackConfig.cmake"), "-B", cls.work, env=env)
        cls.cpack_output = made.stdout
        cls.arch = run("dpkg", "--print-architecture").stdout.strip()
        cls.deb = os.path.join(cls.work, f"horalux_{project_version()}_{cls.arch}.deb")
        cls.dbgsym = os.path.join(cls.work,
                                  f"horalux-dbgsym_{project_version()}_{cls.arch}.ddeb")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name, deb=None):
        return run("dpkg-deb", "--field", deb or self.deb, name).stdout.strip()

    def extracted(self, deb, name):
        root = os.path.join(self.work, name)
        if not os.path.isdir(root):
            run("dpkg-deb", "--extract", deb, root)
        return root

    def test_named_for_the_version_and_the_architecture(self):
        self.assertTrue(os.path.exists(self.deb), self.cpack_output)
        self.assertEqual("horalux", self.field("Package"))
        self.assertEqual(project_version(), self.field("Version"))
        self.assertEqual(self.arch, self.field("Architecture"))

    def test_maintainer_is_who_packages_it(self):
        expected = configured_maintainer() or f"{PACKAGER[0]} <{PACKAGER[1]}>"
        self.assertEqual(expected, self.field("Maintainer"))
        self.assertEqual(expected, self.field("Maintainer", self.dbgsym))

    def test_depends_from_the_shared_libraries_and_recommends_sdl(self):
        depends = [d.strip() for d in self.field("Depends").split(",")]
        # The terminfo library is opened at run time, not linked: named
        # by hand beside what the binary's libraries give.
        self.assertEqual(["libc6", "libtinfo6"], sorted(re.sub(r" \(.*\)$", "", d)
                                                       for d in depends))
        # Each with the least version the binary's symbols need.
        for d in depends:
            self.assertRegex(d, r"^[a-z0-9.+-]+ \(>= [^)]+\)$")
        self.assertEqual("libsdl2-2.0-0", self.field("Recommends"))

    def test_the_files_and_their_modes(self):
        listing = run("dpkg-deb", "--contents", self.deb).stdout.splitlines()
        files = {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual("root/root", owner, line)
            if not mode.startswith("d"):
                files[path] = mode
            else:
                self.assertEqual("drwxr-xr-x", mode, line)
        self.assertEqual({
            "./usr/bin/horalux": "-rwxr-xr-x",
            "./usr/share/man/man1/horalux.1.gz": "-rw-r--r--",
            "./usr/share/doc/horalux/copyright": "-rw-r--r--",
            "./usr/share/doc/horalux/changelog.gz": "-rw-r--r--",
        }, files)

    def test_lintian_finds_no_error_and_no_warning(self):
        needs("lintian")
        for deb in (self.deb, self.dbgsym):
            with self.subTest(os.path.basename(deb)):
                # Root is fine for checking a package; lintian only says it
                # prefers not to be run so.
                checked = subprocess.run(["lintian", "--display-info", deb], capture_output=True,
                                         text=True, timeout=TIMEOUT_S)
                tags = [line for line in checked.stdout.splitlines()
                        if re.match(r"^[EWIXPO]: ", line)]
                for tag in tags:
                    print(tag, file=sys.stderr)
                self.assertEqual([], [t for t in tags if t.startswith(("E: ", "W: "))],
                                 checked.stdout)
                self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)

    def test_the_symbols_package(self):
        self.assertTrue(os.path.exists(self.dbgsym), self.cpack_output)
        version = project_version()
        self.assertEqual(("horalux-dbgsym", version, self.arch, f"horalux (= {version})",
                          "debug", "debug-symbols"),
                         tuple(self.field(f, self.dbgsym) for f in (
                             "Package", "Version", "Architecture", "Depends", "Section",
                             "Auto-Built-Package")))
        listing = run("dpkg-deb", "--contents", self.dbgsym).stdout.splitlines()
        files = {line.split(None, 5)[5]: line.split()[0] for line in listing
                 if not line.startswith("d")}
        build_id = self.build_id()
        self.assertEqual(build_id, self.field("Build-Ids", self.dbgsym))
        self.assertEqual({
            f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug": "-rw-r--r--",
            "./usr/share/doc/horalux-dbgsym -> horalux": "lrwxrwxrwx",
        }, files)
        # Its sums are those of its files, by their paths in the package.
        control = os.path.join(self.work, "dbgsym-control")
        run("dpkg-deb", "--control", self.dbgsym, control)
        root = self.extracted(self.dbgsym, "dbgsym-root")
        with open(os.path.join(control, "md5sums")) as f:
            sums = [line.split() for line in f]
        self.assertEqual([f"usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"],
                         [path for _, path in sums])
        for digest, path in sums:
            with open(os.path.join(root, path), "rb") as f:
                self.assertEqual(hashlib.md5(f.read()).hexdigest(), digest)

    def build_id(self):
        binary = os.path.join(self.extracted(self.deb, "root"), "usr", "bin", "horalux")
        notes = run("readelf", "--notes", binary).stdout
        return re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)

    def test_the_symbols_name_the_source_line_of_an_error_report(self):
        needs("addr2line")
        binary = os.path.join(self.extracted(self.deb, "root"), "usr", "bin", "horalux")
        build_id = self.build_id()
        debug = os.path.join(self.extracted(self.dbgsym, "dbgsym-root"), "usr", "lib", "debug",
                             ".build-id", build_id[:2], build_id[2:] + ".debug")
        # The binary names its symbols by a debug link too.
        # (The section ends in the file's checksum, four bytes of any value.)
        link = subprocess.run(["readelf", "--string-dump=.gnu_debuglink", binary],
                              capture_output=True, timeout=TIMEOUT_S, check=True).stdout
        self.assertIn((build_id[2:] + ".debug").encode(), link)
        # A time piece that is no number ("%5") is refused where the times
        # are read: the report names the address of that call.
        with tempfile.TemporaryDirectory(prefix="horalux-deb-run-") as scratch:
            proc = subprocess.run([binary, "%5:00:00 11:00:00 x"],
                                  env=harness.environment(harness.at("09:00:00")),
                                  capture_output=True, timeout=60, cwd=scratch,
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        report = proc.stdout.decode("cp437")
        found = re.search(r"Type mismatch in No line number in module HORALUX"
                          r"\s+at address ([0-9A-F]{4}):([0-9A-F]{4})", report)
        self.assertIsNotNone(found, report)
        # SSSS:OOOO is one number, 0xSSSSOOOO.
        address = "0x" + found.group(1) + found.group(2)
        looked_up = run("addr2line", "--exe", debug, address).stdout.strip()
        self.assertRegex(looked_up, r"/schedule_fields\.cc:[0-9]+$")
        # Without the symbols the stripped binary cannot tell.
        self.assertNotIn("schedule_fields", run("addr2line", "--exe", binary, address).stdout)

    def test_the_extracted_binary_is_stripped_and_runs_to_its_verdict(self):
        root = self.extracted(self.deb, "root")
        binary = os.path.join(root, "usr", "bin", "horalux")
        sections = run("readelf", "--section-headers", "--wide", binary).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)
        self.assertEqual(f"horalux {project_version()}\n", run(binary, "--version").stdout)
        env = harness.environment(harness.at("09:00:00"))
        with tempfile.TemporaryDirectory(prefix="horalux-deb-run-") as scratch:
            proc = subprocess.run([binary, "08:00:00", "11:00:00", "echo hola"], env=env,
                                  capture_output=True, timeout=60, cwd=scratch,
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual((0, b""), (proc.returncode, proc.stderr))
        lines = proc.stdout.split(b"\r\n")
        self.assertEqual(b"ejecutese!", lines[0])
        self.assertIn(b"hola\n", proc.stdout)
        # The manual inside is the one of the sources.
        with gzip.open(os.path.join(root, "usr/share/man/man1/horalux.1.gz"), "rb") as f:
            with open(os.path.join(SOURCE_ROOT, "docs", "horalux.1"), "rb") as source:
                self.assertEqual(source.read(), f.read())


class WithoutItsTools(unittest.TestCase):
    """cpack on a machine without dpkg-dev or file refuses, naming what to
    install, rather than making a package without its Depends."""

    def test_each_tool_missing_stops_the_package(self):
        needs("cpack", "unshare", "mount")
        # The tool is hidden in a mount namespace of the test's own: a
        # character device over it, which cannot be run.
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here (unshare needs root)")
        config = os.path.join(build_folder(), "CPackConfig.cmake")
        for tool in ("dpkg-shlibdeps", "file", "objcopy"):
            path = shutil.which(tool)
            if not path:
                continue
            with self.subTest(tool), tempfile.TemporaryDirectory(prefix="horalux-deb-") as out:
                made = subprocess.run(
                    ["unshare", "--mount", "sh", "-c",
                     'mount --bind /dev/null "$1" && shift && exec "$@"', "sh",
                     os.path.realpath(path), "cpack", "-G", "DEB", "--config", config, "-B", out],
                    capture_output=True, text=True, timeout=TIMEOUT_S,
                    env={**os.environ, "DEBFULLNAME": PACKAGER[0], "DEBEMAIL": PACKAGER[1]})
                said = made.stdout + made.stderr
                self.assertNotEqual(0, made.returncode, said)
                self.assertIn(f"No Debian package made: {tool} not found", " ".join(said.split()))
                self.assertIn("apt-get install --no-install-recommends dpkg-dev file binutils",
                              said)
                self.assertEqual([], [f for f in os.listdir(out) if f.endswith("deb")])


class WithoutAMaintainer(unittest.TestCase):
    """cpack with nobody named to answer for the package (no DEBFULLNAME,
    DEBEMAIL or EMAIL, no git identity) refuses, saying how to name one,
    rather than making a package of a placeholder's."""

    def test_nobody_named_stops_the_package(self):
        needs("cpack")
        config = os.path.join(build_folder(), "CPackConfig.cmake")
        if configured_maintainer():
            self.skipTest("this build was configured with its Maintainer")
        with tempfile.TemporaryDirectory(prefix="horalux-deb-") as out:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DEBFULLNAME", "DEBEMAIL", "EMAIL")}
            # git finds no identity: no configuration of the user's or the
            # machine's, and no repository (an empty folder as its own).
            env.update(GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_SYSTEM=os.devnull, GIT_DIR=out)
            made = subprocess.run(["cpack", "-G", "DEB", "--config", config, "-B", out],
                                  capture_output=True, text=True, timeout=TIMEOUT_S, env=env)
            said = " ".join((made.stdout + made.stderr).split())
            self.assertNotEqual(0, made.returncode, said)
            self.assertIn("No Debian package made: nobody is named to answer for it", said)
            self.assertIn("DEBFULLNAME='Your Name' DEBEMAIL=you@example.org scripts/make-deb",
                          said)
            self.assertEqual([], [f for f in os.listdir(out) if f.endswith("deb")])


class Install(unittest.TestCase):
    def test_install_strip_puts_the_stripped_binary_and_its_papers(self):
        needs("readelf")
        with tempfile.TemporaryDirectory(prefix="horalux-install-") as prefix:
            run("cmake", "--install", build_folder(), "--strip", "--prefix", prefix)
            found = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
            self.assertEqual(["bin/horalux", "share/doc/horalux/changelog.gz",
                              "share/doc/horalux/copyright", "share/man/man1/horalux.1.gz"],
                             found)
            sections = run("readelf", "--section-headers", "--wide",
                           os.path.join(prefix, "bin", "horalux")).stdout
            self.assertNotIn(".debug_info", sections)
            self.assertNotIn(".symtab", sections)


class Papers(unittest.TestCase):
    def test_the_manual_renders_without_a_warning(self):
        needs("groff")
        rendered = subprocess.run(["groff", "-ww", "-z", "-t", "-man",
                                   os.path.join(SOURCE_ROOT, "docs", "horalux.1")],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual((0, ""), (rendered.returncode, rendered.stderr))
        if shutil.which("man"):
            # man's own checks too, on a terminal of 80 columns: a table or
            # a line wider than that.
            shown = subprocess.run(["man", "--warnings", "-l", os.path.join(
                SOURCE_ROOT, "docs", "horalux.1")], capture_output=True, text=True, timeout=60,
                env={**os.environ, "MANWIDTH": "80"})
            self.assertEqual((0, ""), (shown.returncode, shown.stderr))
            too_wide = [l for l in shown.stdout.splitlines() if len(l) > 80]
            self.assertEqual([], too_wide)

    def test_one_version_number_everywhere(self):
        version = project_version()
        with open(os.path.join(SOURCE_ROOT, "docs", "horalux.1")) as f:
            title = next(line for line in f if line.startswith(".TH "))
        self.assertIn(f'"Horalux {version}"', title)
        with open(os.path.join(SOURCE_ROOT, "packaging", "changelog")) as f:
            self.assertTrue(f.readline().startswith(f"horalux ({version}) "))

    @staticmethod
    def pkg_config_without(module, folder):
        """A pkg-config that knows no module of that name."""
        path = os.path.join(folder, "pkg-config-without")
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\nfor a; do [ "$a" = {module} ] && exit 1; done\n'
                    f'exec {shutil.which("pkg-config")} "$@"\n')
        os.chmod(path, 0o755)
        return path

    def test_run_sh_installs_no_test_tool(self):
        run_list = package_list("debian-packages-run.txt")
        test_list = package_list("debian-packages-test.txt")
        self.assertEqual([], sorted(set(run_list) & set(test_list)))
        tools = {"tmux", "faketime", "libfaketime", "libgtest-dev", "libvterm-dev",
                 "libbenchmark-dev", "python3", "clang", "clang-format", "pulseaudio", "wine",
                 "wine64", "g++-mingw-w64-x86-64", "g++-multilib", "lintian", "dpkg-dev",
                 "groff-base"}
        self.assertEqual([], sorted(set(run_list) & tools))
        for needed in ("g++", "cmake", "pkg-config", "libncurses-dev", "libsdl2-dev"):
            self.assertIn(needed, run_list)
        # A build without the tests, as run.sh makes it first, asks for
        # none of the test packages (GoogleTest, Python, libvterm).
        with tempfile.TemporaryDirectory(prefix="horalux-run-build-") as build:
            configured = subprocess.run(
                ["cmake", "-S", SOURCE_ROOT, "-B", build, "-DHORALUX_TESTS=OFF",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON",
                 "-DPKG_CONFIG_EXECUTABLE=" + self.pkg_config_without("vterm", build)],
                capture_output=True, text=True, timeout=TIMEOUT_S)
            self.assertEqual(0, configured.returncode, configured.stdout + configured.stderr)
        with open(os.path.join(SOURCE_ROOT, "run.sh")) as f:
            install_lines = [l for l in f if "install-deps" in l and not l.startswith("#")]
        self.assertEqual(["scripts/install-deps scripts/debian-packages-run.txt\n"],
                         install_lines)

    def test_make_deb_installs_the_package_tools(self):
        deb_list = package_list("debian-packages-deb.txt")
        self.assertEqual(["binutils", "dpkg-dev", "file"], sorted(deb_list))
        # ./test.sh, which makes the package too, installs them as well.
        self.assertEqual([], sorted(set(deb_list) - set(package_list("debian-packages-test.txt"))))
        with open(os.path.join(SOURCE_ROOT, "scripts", "make-deb")) as f:
            install_lines = [l for l in f if "install-deps" in l and not l.startswith("#")]
        self.assertEqual(["scripts/install-deps scripts/debian-packages-run.txt "
                          "scripts/debian-packages-deb.txt\n"], install_lines)


if __name__ == "__main__":
    unittest.main()
