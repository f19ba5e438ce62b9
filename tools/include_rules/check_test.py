#!/usr/bin/env python3
"""The include rules catch what they are meant to catch: each case plants one include in a small
tree shaped like ours and runs check.py on it with the real rules."""

import contextlib
import io
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check.py"
RULES = HERE / "rules.txt"
sys.path.insert(0, str(HERE))
import check  # noqa: E402

# (file, include line, forbidden?)
CASES = [
    # The areas: no Linux implementation, fake, command layer, toolkit or sound-server header.
    ("core/src/audio/capture.cpp", '#include "platform/linux/pulse_connection.hpp"', True),
    ("core/src/audio/capture.cpp", '#include "platform/fake/fake_audio_host.hpp"', True),
    ("core/src/transcription/groq.cpp", '#include "commands/dispatch.hpp"', True),
    ("core/src/usage/statistics/store.cpp", "#include <gtk/gtk.h>", True),
    ("core/src/triggers/chord.hpp", "#include <X11/Xlib.h>", True),
    ("core/src/audio/cue.cpp", "#  include <pulse/simple.h>", True),
    ("core/src/auth/storage.cpp", "#include <libsecret/secret.h>", True),
    ("core/src/auth/storage.cpp", "#include <glib.h>", True),
    ("core/src/audio/capture.cpp", '#include "../platform/linux/pulse_connection.hpp"', True),
    ("core/src/audio/capture.cpp", '#include "platform/audio_host.hpp"', False),
    ("core/src/audio/capture.cpp", '#include "storage/config.hpp"', False),
    ("core/src/audio/capture.cpp", "#include <fmt/format.h>", False),
    # The Linux implementations, the command layer and the entry may use all of it.
    ("core/src/platform/linux/audio_host_pulse.cpp", "#include <pulse/pulseaudio.h>", False),
    ("core/src/platform/linux/audio_host_pulse.cpp", '#include "platform/linux/pulse_connection.hpp"', False),
    ("core/src/commands/dispatch.cpp", '#include "commands/catalogue.hpp"', False),
    ("core/src/main/main.cpp", '#include "platform/linux/pulse_connection.hpp"', False),
    # In main/, only the entry, the setup and the event loop see the toolkit and the Linux layer.
    ("core/src/main/application.cpp", '#include "shell/gtk/desktop_shell.hpp"', False),
    ("core/src/main/gtk_loop.hpp", '#include "platform/main_loop.hpp"', False),
    ("core/src/main/gtk_loop.cpp", "#include <gtk/gtk.h>", False),
    ("core/src/main/command_link.cpp", "#include <gtk/gtk.h>", True),
    ("core/src/main/dictation_parts.cpp", '#include "platform/linux/x11/window_system_x11.hpp"', True),
    ("core/src/main/first_run.cpp", '#include "shell/gtk/desktop_shell.hpp"', True),
    ("core/src/main/first_run.cpp", '#include "commands/services.hpp"', False),
    ("core/src/main/first_run.cpp", '#include "shell/deep_link.hpp"', False),
    # base/ knows no area.
    ("core/src/base/json.cpp", '#include "storage/io.hpp"', True),
    ("core/src/base/log.hpp", '#include "observability/client.hpp"', True),
    ("core/src/base/json.cpp", '#include "base/json_lexer.hpp"', False),
    ("core/src/base/result.hpp", '#include "common/result.hpp"', False),
    # The platform interfaces know no area; their portable .cpp helpers are areas' neighbours.
    ("core/src/platform/audio_host.hpp", '#include "audio/settings.hpp"', True),
    ("core/src/platform/paths.hpp", '#include "platform/linux/paths_linux.hpp"', True),
    ("core/src/platform/paths.hpp", '#include "base/result.hpp"', False),
    ("core/src/platform/fake/fake_audio_host.hpp", '#include "audio/capture.hpp"', True),
    ("core/src/platform/fake/fake_audio_host.hpp", '#include "platform/audio_host.hpp"', False),
    # sonolith and the shared headers know nothing of core/.
    ("sonolith/src/onnx/runtime.cpp", '#include "base/log.hpp"', True),
    ("sonolith/src/decode/tokens.hpp", '#include "transcription/text.hpp"', True),
    ("sonolith/src/onnx/runtime.cpp", '#include "sonolith/log.hpp"', False),
    ("sonolith/src/engine_error.hpp", '#include "common/result.hpp"', False),
    ("common/result.hpp", '#include "base/result.hpp"', True),
    # Files no block governs are not read.
    ("bench/audio/pulse_bench.cpp", '#include "../../tests/system/pulse_harness.hpp"', False),
]


def base_catch_all_line():
    """The line of base/'s closing -"*/*" rule in the real rules file."""
    lines = RULES.read_text(encoding="utf-8").splitlines()
    start = lines.index("files: core/src/base/**")
    return start + 1 + lines[start:].index('  -"*/*"')


class Outcome:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run_check(root, rules=RULES):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = check.main(["--root", str(root), "--rules", str(rules)])
    return Outcome(code, out.getvalue(), err.getvalue())


class IncludeRules(unittest.TestCase):
    def test_cases(self):
        for path, include, forbidden in CASES:
            with self.subTest(path=path, include=include), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                source = root / path
                source.parent.mkdir(parents=True)
                source.write_text(f"#pragma once\n#include <string>\n{include}\n", encoding="utf-8")
                result = run_check(root)
                if forbidden:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(f"{path}:3: ", result.stdout)
                else:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stdout, "")

    def test_every_violation_is_listed(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "core/src/base").mkdir(parents=True)
            (root / "core/src/base/a.cpp").write_text('#include "http/client.hpp"\n', encoding="utf-8")
            (root / "core/src/base/b.cpp").write_text('// fine\n#include "audio/cue.hpp"\n', encoding="utf-8")
            result = run_check(root)
            self.assertEqual(result.returncode, 1)
            rule_line = base_catch_all_line()
            self.assertEqual(result.stdout.splitlines(), [
                f'core/src/base/a.cpp:1: #include "http/client.hpp" forbidden by -"*/*" (rules.txt:{rule_line})',
                f'core/src/base/b.cpp:2: #include "audio/cue.hpp" forbidden by -"*/*" (rules.txt:{rule_line})',
            ])

    def test_a_link_out_of_the_tree_is_not_followed(self):
        with tempfile.TemporaryDirectory() as tmp, tempfile.TemporaryDirectory() as outside:
            root = pathlib.Path(tmp)
            (pathlib.Path(outside) / "x.cpp").write_text('#include "storage/io.hpp"\n', encoding="utf-8")
            (root / "core/src/base").mkdir(parents=True)
            (root / "core/src/base/vendored").symlink_to(outside, target_is_directory=True)
            self.assertEqual(run_check(root).returncode, 0)

    def test_broken_rules_are_an_error_of_their_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            rules = pathlib.Path(tmp) / "rules.txt"
            for text in ['-"base/*"\n', "files:\n", 'files: core/src/**\n  "base/*"\n', ""]:
                rules.write_text(text, encoding="utf-8")
                self.assertEqual(run_check(tmp, rules).returncode, 2, repr(text))

    def test_the_script_reports_through_its_exit_status(self):
        with tempfile.TemporaryDirectory() as tmp:
            (pathlib.Path(tmp) / "sonolith/src").mkdir(parents=True)
            (pathlib.Path(tmp) / "sonolith/src/x.cpp").write_text('#include "base/log.hpp"\n', encoding="utf-8")
            result = subprocess.run([sys.executable, str(CHECK), "--root", tmp], capture_output=True, text=True,
                                    check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn('sonolith/src/x.cpp:1: #include "base/log.hpp" forbidden', result.stdout)


if __name__ == "__main__":
    unittest.main()
