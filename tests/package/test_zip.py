"""The Windows zip as cpack makes it from the Windows build: horalux.exe,
stripped, with a README of its own in CR LF and the licence beside it, and
the program from the zip run under wine.

Environment (set by ctest): HORALUX_BUILD, the Windows build folder;
HORALUX_WINEPREFIX, its wine prefix."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from test_package import SOURCE_ROOT, TIMEOUT_S, build_folder, needs, project_version, run

WINE_RUN = os.path.join(SOURCE_ROOT, "scripts", "wine-run")
OBJDUMP = "x86_64-w64-mingw32-objdump"


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        needs("cpack")
        cls.work = tempfile.mkdtemp(prefix="horalux-zip-")
        made = run("cpack", "-G", "ZIP", "--config",
                   os.path.join(build_folder(), "CPackConfig.cmake"), "-B", cls.work)
        cls.cpack_output = made.stdout
        cls.folder = f"horalux-{project_version()}-win64"
        cls.zip = os.path.join(cls.work, cls.folder + ".zip")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_program_the_readme_and_the_licence(self):
        self.assertTrue(os.path.exists(self.zip), self.cpack_output)
        with zipfile.ZipFile(self.zip) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(sorted(f"{self.folder}/{n}" for n in
                                    ("horalux.exe", "README.txt", "LICENSE")), names)
            with open(os.path.join(SOURCE_ROOT, "LICENSE"), "rb") as f:
                self.assertEqual(f.read(), z.read(f"{self.folder}/LICENSE"))
            readme = z.read(f"{self.folder}/README.txt")
        # The Windows README, not the Linux one: every line ended by CR LF,
        # plain ASCII for any code page, with the version and the schedule
        # typed as cmd.exe takes it.
        with open(os.path.join(SOURCE_ROOT, "packaging", "README-windows.txt"), "rb") as f:
            source = f.read()
        self.assertEqual(source.replace(b"@PROJECT_VERSION@", project_version().encode())
                         .replace(b"\n", b"\r\n"), readme)
        self.assertTrue(readme.endswith(b"\r\n"))
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""))
        self.assertNotIn(b"\r", readme.replace(b"\r\n", b""))
        readme.decode("ascii")
        self.assertIn(f"Version {project_version()}.".encode(), readme)
        self.assertIn(b"horalux.exe 08:00:00 11:00:00 menu.bat\r\n", readme)

    def test_the_program_is_stripped_and_runs(self):
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(self.work)
        exe = os.path.join(self.work, self.folder, "horalux.exe")
        if shutil.which(OBJDUMP):
            headers = run(OBJDUMP, "--section-headers", exe).stdout
            self.assertNotRegex(headers, r"\.debug_")
        prefix = os.environ.get("HORALUX_WINEPREFIX")
        if not prefix:
            self.skipTest("no wine prefix (set HORALUX_WINEPREFIX)")
        shown = subprocess.run([WINE_RUN, "--prefix", prefix, "--", exe, "--version"],
                               capture_output=True, timeout=TIMEOUT_S,
                               stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual((0, f"horalux {project_version()}\r\n".encode(), b""),
                         (shown.returncode, shown.stdout, shown.stderr))


if __name__ == "__main__":
    unittest.main()
