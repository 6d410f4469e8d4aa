"""The self-tests, the FIPS 140 query and the version record, which is
compared with the library file's own text block (a second copy of the same
values that no code reads)."""
import ctypes

import ktbcrypt


def test_self_tests_pass():
    assert ktbcrypt.self_test() == {"SHA1": True, "HMAC-SHA1": True, "DES": True,
                                    "3DES": True, "AES": True}


def test_fips_mode_is_the_library_answer():
    # The answer itself (registry value, kernel switch) is tested in the C++
    # suite through a fake platform layer; here: the wrapper's reading of it.
    raw = ctypes.CDLL(ktbcrypt.library_path()).IsFIPS140()
    assert raw in (0, 1)
    assert ktbcrypt.fips_mode() is (raw == 1)


def text_block(path):
    with open(path, "rb") as f:
        image = f.read()
    at = image.index(b"KTVI Magic Signiture=")
    lines = image[at:image.index(b"\0", at)].decode("latin-1").split("\n")
    assert lines.pop() == ""
    return lines


def test_version_record_matches_the_text_block():
    v = ktbcrypt.version_info()
    assert (v.format_version, v.name, v.type, v.internal_name) == (5, "ktbcrypt", 1, "ktbcrypt")
    lines = text_block(ktbcrypt.library_path())
    assert lines[1] == "KTVI version=%d" % v.format_version
    fields = dict(line.split("=", 1) for line in lines[2:lines.index("Dependent Libraries Info:")])
    assert fields == {
        "Name": v.name, "Type": "library", "Module Name": v.module_name,
        "Build Number": str(v.build_number), "Major Release": v.major_release,
        "Major Release Number": str(v.major_release_number), "Minor Release": v.minor_release,
        "Minor Release Number": str(v.minor_release_number),
        "Option Pack Number": str(v.option_pack_number), "Version String": v.version_string,
        "Interface Version": str(v.interface_version), "Comments": v.comments,
        "Company Name": v.company_name, "Legal Copyright": v.legal_notice,
        "Internal Name": v.internal_name, "Configuration": v.configuration,
        "Dependent Libraries": v.dependent_libraries,
    }
    entries = lines[lines.index("Dependent Libraries Info:") + 1:]
    assert entries == ["%s:%s:%s" % (d.name, d.kind, d.release) for d in v.dependencies]
    assert [d.name for d in v.dependencies] == v.dependent_libraries.split(":")
