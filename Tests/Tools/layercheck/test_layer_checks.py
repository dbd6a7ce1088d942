"""The tree's own checks, run on small trees with one planted fault each: an
include up a layer, a link table that differs from the layers, a header that
does not compile alone, a source that clang-format would change, a name off
the naming table, an Agent code written as a number, a function no program
reaches."""
import json
import os
import shutil
import subprocess
import sys

import pytest

TOOLS = os.path.join(os.environ.get("TARNWELL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..")), "Tools")

LAYERS = """\
low  | Low  |
high | High | low
top  | Top  | high
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as file:
        file.write(text)


@pytest.fixture
def tree(tmp_path):
    """A tree of three layers whose includes run down only."""
    root = str(tmp_path)
    shutil.copy(os.path.join(TOOLS, "check-includes.py"), os.path.join(root, "check-includes.py"))
    write(root, "include-layers.txt", LAYERS)
    write(root, "Low/Low.h", "#pragma once\nstruct Low {};\n")
    write(root, "High/High.h", '#pragma once\n#include "Low/Low.h"\nstruct High { Low low; };\n')
    write(root, "Top/Main.cpp", '#include "High/High.h"\nint main() { High h; (void)h; }\n')
    return root


def check_includes(root, links=None):
    command = [sys.executable, os.path.join(root, "check-includes.py"), root]
    if links is not None:
        write(root, "layer-links.txt", links)
        command += ["--links", os.path.join(root, "layer-links.txt")]
    return subprocess.run(command, capture_output=True, text=True)


GOOD_LINKS = "library low | Low | \nlibrary high | High | low\nprogram main | Top | high\n"


def test_a_tree_that_keeps_the_layers_passes(tree):
    run = check_includes(tree, GOOD_LINKS)
    assert run.returncode == 0, run.stdout


def test_an_include_up_a_layer_fails(tree):
    write(tree, "Low/Up.cpp", '#include "High/High.h"\n')
    run = check_includes(tree)
    assert run.returncode == 1
    assert "Low/Up.cpp:1: low includes High/High.h of high" in run.stdout


def test_a_source_in_no_layer_fails(tree):
    write(tree, "Stray/Stray.cpp", "int stray;\n")
    run = check_includes(tree)
    assert run.returncode == 1
    assert "Stray/Stray.cpp: in no layer" in run.stdout


@pytest.mark.parametrize("links, fault", [
    # The layer lets high include low, but the build does not link it.
    ("library low | Low | \nlibrary high | High | \n", "high (high): its layer may include ['low'], which it does not link"),
    # The build links what the layer may not include, for a library and a program.
    ("library low | Low | high\nlibrary high | High | low\n", "low (low): links ['high'], which its layer may not include"),
    ("library low | Low | \nlibrary high | High | low\nlibrary top | Top | high\nprogram tool | Low | high\n",
     "tool (low): links ['high'], which its layer may not include"),
])
def test_a_link_table_that_differs_from_the_layers_fails(tree, links, fault):
    run = check_includes(tree, links)
    assert run.returncode == 1
    assert fault in run.stdout


@pytest.mark.parametrize("links, fault", [
    # One library of a layer and the layer it stands on: the upper one's reach.
    ("library low | Low | \nlibrary highlow | High Top/Part | low\nprogram main | Top | highlow\n", None),
    # Two areas neither of which may include the other cannot share a library.
    ("library low | Low | \nlibrary two | High Side | low\nprogram main | Top | two\n",
     "two: holds ['high', 'side'], of which none may include all the others"),
])
def test_a_library_of_several_areas_needs_one_that_stands_on_the_others(tree, links, fault):
    write(tree, "include-layers.txt", LAYERS + "side | Side | low\npart | Top/Part | high\n")
    run = check_includes(tree, links)
    assert run.returncode == (0 if fault is None else 1), run.stdout
    if fault is not None:
        assert fault in run.stdout


def test_a_program_may_link_less_than_its_layer_allows(tree):
    run = check_includes(tree, "library low | Low | \nlibrary high | High | low\nprogram main | Top | low\n")
    assert run.returncode == 0, run.stdout


WHOLE = "#pragma once\n#include <string>\ninline std::string Whole() { return {}; }\n"
LEANS = "#pragma once\n// Compiles only after <string>.\ninline std::string Leans() { return {}; }\n"


@pytest.fixture
def library(tmp_path):
    """A library of two headers and its build folder, as the configure leaves it."""
    root = str(tmp_path)
    build = os.path.join(root, "build")
    write(root, "Lib/Whole.h", WHOLE)
    write(root, "Lib/Lib.cpp", '#include "Lib/Whole.h"\n')
    write(build, "layer-links.txt", "library lib | Lib | \n")
    source = os.path.join(root, "Lib/Lib.cpp")
    write(build, "compile_commands.json", json.dumps([{
        "directory": build, "file": source,
        "command": f"c++ -I{root} -std=c++17 -o CMakeFiles/lib.dir/Lib.cpp.o -c {source}"}]))
    return root, build


def check_headers(root, build):
    return subprocess.run([sys.executable, os.path.join(TOOLS, "check-headers.py"), root, build],
                          capture_output=True, text=True)


def test_a_header_that_does_not_compile_alone_fails(library):
    root, build = library
    write(root, "Lib/Leans.h", LEANS)
    run = check_headers(root, build)
    assert run.returncode == 1
    assert "Lib/Leans.h: does not compile on its own" in run.stdout
    assert "Lib/Whole.h" not in run.stdout
    assert "1 of 2 header(s)" in run.stdout


def test_a_header_that_passed_is_checked_again_once_it_changes(library):
    root, build = library
    assert check_headers(root, build).returncode == 0
    write(root, "Lib/Whole.h", LEANS)
    run = check_headers(root, build)
    assert run.returncode == 1
    assert "Lib/Whole.h: does not compile on its own" in run.stdout


@pytest.fixture
def formatted(tmp_path):
    """A repository of one formatted source, with the tree's style."""
    root = str(tmp_path)
    shutil.copy(os.path.join(TOOLS, "..", ".clang-format"), os.path.join(root, ".clang-format"))
    write(root, "Lib/Lib.cpp", "int Answer() { return 42; }\n")
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "."], check=True)
    return root


def check_format(root):
    return subprocess.run(["bash", os.path.join(TOOLS, "check-format.sh"), root, "2"], capture_output=True, text=True)


def test_a_tracked_source_clang_format_would_change_fails(formatted):
    assert check_format(formatted).returncode == 0
    write(formatted, "Lib/Lib.cpp", "int  Answer( ){return 42;}\n")
    write(formatted, "Lib/Untracked.cpp", "int  Untracked( ){return 0;}\n")
    run = check_format(formatted)
    assert run.returncode == 1
    assert "Lib/Lib.cpp" in run.stdout
    assert "Untracked" not in run.stdout


CODES = """\
enum class AgentError : int {
    kNoTask = 500,
    kNoProduct = 2421,  // no product
    kFailure = 2100,
};
"""


@pytest.mark.parametrize("path, source, fault", [
    ("Agent/Updates/Find.cpp", "int Find() { return 2421; }\n", "Agent/Updates/Find.cpp:1: 2421 is an Agent code"),
    ("Agent/Updates/Find.cpp", "constexpr long kEnded = 2100L;\n", "Agent/Updates/Find.cpp:1: 2100 is an Agent code"),
    # The Agent's clients name the codes too.
    ("Launcher/App/Texts.cpp", "case 2421: return Unknown();\n", "Launcher/App/Texts.cpp:1: 2421 is an Agent code"),
    ("Bootstrapper/Core/Errors.h", "\nbool Failed(int c) { return c >= 2100; }\n",
     "Bootstrapper/Core/Errors.h:2: 2100 is an Agent code"),
    ("Tools/Installer/main.cpp", "int kCode = 2421;\n", "Tools/Installer/main.cpp:1: 2421 is an Agent code"),
    # Comments, text, other numbers and the HTTP status 500 are no code.
    ("Agent/Updates/Find.cpp",
     "// 2421 when no product\nconst char* kText = \"2421\";\nint Status() { return 500 + 24210 + 0x2421; }\n", None),
    ("Agent/Updates/Find.cpp", "int kPauses[] = {100, 2100};  // milliseconds, not an Agent code\n", None),
    # Folders that are no client of the Agent are not read.
    ("FaultReporter/Report.cpp", "int kCode = 2421;\n", None),
])
def test_an_agent_code_written_as_a_number_fails(tmp_path, path, source, fault):
    root = str(tmp_path)
    write(root, "Include/Tarnwell/Agent/AgentCodes.h", CODES)
    write(root, path, source)
    run = subprocess.run([sys.executable, os.path.join(TOOLS, "check-agent-codes.py"), root], capture_output=True,
                         text=True)
    if fault is None:
        assert run.returncode == 0, run.stdout
    else:
        assert run.returncode == 1
        assert fault in run.stdout


NAMED_HEADER = """\
#pragma once
namespace Lib {
enum class Mode { kPlain, kFast };
enum KFileError { KFILE_ERROR_NONE = 0 };  // a vocabulary the tree's config keeps
class Counter {
public:
    int Count() const { return m_count; }
private:
    int m_count = 0;
};
}  // namespace Lib
"""


@pytest.fixture
def named(tmp_path):
    """A tree of one source and one header whose names follow the tree's .clang-tidy."""
    root, build = str(tmp_path / "src"), str(tmp_path / "build")
    os.makedirs(root)
    shutil.copy(os.path.join(TOOLS, "..", ".clang-tidy"), os.path.join(root, ".clang-tidy"))
    write(root, "Lib/Lib.h", NAMED_HEADER)
    write(root, "Lib/Lib.cpp", '#include "Lib/Lib.h"\nint Answer(int firstPiece) { return firstPiece + 1; }\n')
    write(root, "Tests/LibTest.cpp", "int BAD_test_name = 0;\n")
    os.makedirs(build)
    entries = [{"directory": build, "file": os.path.join(root, path),
                "command": f"/usr/bin/c++ -I{root} -std=c++17 -o x.o -c {os.path.join(root, path)}"}
               for path in ("Lib/Lib.cpp", "Tests/LibTest.cpp")]
    write(build, "compile_commands.json", json.dumps(entries))
    return root, build


def check_naming(root, build):
    return subprocess.run([sys.executable, os.path.join(TOOLS, "check-naming.py"), root, build, "-j", "2"],
                          capture_output=True, text=True)


@pytest.mark.parametrize("old, new, fault", [
    (None, None, None),
    # An enumerator of neither k... nor a kept vocabulary, in a header.
    ("kFast }", "FAST_MODE }", "Lib/Lib.h:3: invalid case style for enum constant 'FAST_MODE'"),
    ("m_count", "count_", "Lib/Lib.h:9: invalid case style for private member 'count_'"),
    ("Count()", "count()", "Lib/Lib.h:7: invalid case style for method 'count'"),
    ("firstPiece", "first_piece", "Lib/Lib.cpp:2: invalid case style for parameter 'first_piece'"),
    ("int Answer", "int g_total = 0;\nint answer", "Lib/Lib.cpp:3: invalid case style for function 'answer'"),
    ("int Answer", "int gTotal = 0;\nint Answer", "Lib/Lib.cpp:2: invalid case style for global variable 'gTotal'"),
])
def test_a_name_off_the_style_table_fails(named, old, new, fault):
    root, build = named
    # A first run passes; the planted name is found by the next.
    assert check_naming(root, build).returncode == 0
    if old is not None:
        path = "Lib/Lib.cpp" if old in ("firstPiece", "int Answer") else "Lib/Lib.h"
        with open(os.path.join(root, path), encoding="utf-8") as file:
            text = file.read()
        write(root, path, text.replace(old, new))
    run = check_naming(root, build)
    if fault is None:
        assert run.returncode == 0, run.stdout
        assert "BAD_test_name" not in run.stdout, "the tests are not read"
    else:
        assert run.returncode == 1, run.stdout
        assert fault in run.stdout


NOOP_PROJECT = """\
cmake_minimum_required(VERSION 3.25)
project(noop NONE)
set(_list ${CMAKE_BINARY_DIR}/list.txt)
WRITE_LIST
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/copy.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_list} ${CMAKE_BINARY_DIR}/copy.txt DEPENDS ${_list})
add_custom_target(copy ALL DEPENDS ${CMAKE_BINARY_DIR}/copy.txt)
"""


@pytest.mark.parametrize("write_list, fails", [
    # A configure that writes the file again on every run makes each later
    # build copy it anew.
    ('file(WRITE ${_list} "a\\n")', True),
    ('file(CONFIGURE OUTPUT ${_list} CONTENT "a\\n" @ONLY)', False),
])
def test_a_configure_that_rewrites_what_the_build_reads_fails(tmp_path, write_list, fails):
    source, build = str(tmp_path / "src"), str(tmp_path / "build")
    write(source, "CMakeLists.txt", NOOP_PROJECT.replace("WRITE_LIST", write_list))
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja"], check=True, capture_output=True)
    run = subprocess.run(["bash", os.path.join(TOOLS, "check-noop-build.sh"), build], capture_output=True, text=True)
    assert run.returncode == (1 if fails else 0), run.stdout
    if fails:
        assert "copy.txt" in run.stdout


DEAD_PROJECT = """\
cmake_minimum_required(VERSION 3.25)
project(dead CXX)
add_library(parts STATIC parts.cpp unloaded.cpp)
target_compile_options(parts PRIVATE -ffunction-sections)
add_executable(prog main.cpp)
target_link_libraries(prog parts)
"""
DEAD_PARTS = """\
namespace Parts {
int Used(int a) { return a + 1; }
int OnlyByDead(int a) { return a * 3; }
int Dead(int a) { return OnlyByDead(a) - 2; }
inline int Offered(int a) { return a * 5; }
int (*Keep)(int) = Offered;
}  // namespace Parts
"""
# A member nothing links in: the linker never loads it, so names none of its
# sections.
DEAD_UNLOADED = """\
namespace Parts {
int Unloaded(int a) { return a - 1; }
inline int OfferedToo(int a) { return a * 7; }
int (*KeepToo)(int) = OfferedToo;
}  // namespace Parts
"""
DEAD_ALLOWED = "Parts::Dead(int)  # a\nParts::OnlyByDead(int)  # b\nParts::Unloaded(int)  # c\n"


@pytest.mark.parametrize("allow, faults", [
    # A function nothing calls, one only it calls, and one in a member no
    # program loads are all dead.
    ("", ["Parts::Dead(int)", "Parts::OnlyByDead(int)", "Parts::Unloaded(int)"]),
    (DEAD_ALLOWED, []),
    # A line for a function a program reaches is no reason to keep anything.
    (DEAD_ALLOWED + "Parts::Used(int)  # d\n", ["Parts::Used(int)"]),
])
def test_a_function_no_program_reaches_fails(tmp_path, allow, faults):
    source, build = str(tmp_path / "src"), str(tmp_path / "build")
    write(source, "CMakeLists.txt", DEAD_PROJECT)
    write(source, "parts.cpp", DEAD_PARTS)
    write(source, "unloaded.cpp", DEAD_UNLOADED)
    write(source, "main.cpp", "namespace Parts { int Used(int); }\nint main(int argc, char**) { return Parts::Used(argc); }\n")
    write(source, "allow.txt", allow)
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja"], check=True, capture_output=True)
    subprocess.run(["ninja", "-C", build], check=True, capture_output=True)
    run = subprocess.run([sys.executable, os.path.join(TOOLS, "check-dead-functions.py"), build, "--allow",
                          os.path.join(source, "allow.txt"), "--library", os.path.join(build, "libparts.a"), "prog"],
                         capture_output=True, text=True)
    assert run.returncode == (1 if faults else 0), run.stdout + run.stderr
    named = sorted(line.split(": ")[0] for line in run.stdout.splitlines() if "no program reaches it" in line or
                   "no dead function" in line)
    assert named == faults
