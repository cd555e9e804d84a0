#!/usr/bin/env python3
"""Writes the TOML 1.0 test corpus into corpus/valid and corpus/invalid.

Every document is small and meant to agree between TOML 1.0 and 1.1 readers,
so that Python's tomllib can serve as the oracle. Run it from anywhere; it
replaces the two folders.
"""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
VALID = {}
INVALID = {}


def valid(name, text):
    assert name not in VALID, name
    VALID[name] = text


def invalid(name, text):
    assert name not in INVALID, name
    INVALID[name] = text


# ---------------------------------------------------------------- valid ----

valid("empty", "")
valid("only-newlines", "\n\n\n")
valid("only-comments", "# one\n# two\n   # indented\n")
valid("only-whitespace", "  \t \n \t\n")
valid("no-trailing-newline", 'a = 1\nb = "x"')
valid("comment-no-trailing-newline", "a = 1 # end")
valid("comment-last-line-no-newline", "a = 1\n# end")
valid("comment-only-no-newline", "#")
valid("comment-indented-no-newline", "[t]\n\t# end")
valid("crlf", 'a = 1\r\nb = "two"\r\n[t]\r\nc = [1,\r\n  2]\r\n')
valid("crlf-comments", "# c\r\na = 1 # c\r\n\r\n[t] # c\r\n")
valid("mixed-newlines", "a = 1\r\nb = 2\nc = 3\r\n")
valid("tabs", "\ta\t=\t1\t# c\n[\tt\t]\n\tb = 2\n")

# strings
valid("string-basic", 'a = "hello world"\nb = ""\nc = " spaces "\n')
valid("string-escapes",
      'a = "\\b\\t\\n\\f\\r\\"\\\\"\nb = "\\u00e9\\u4e2d\\U0001F600"\nc = "\\u0000x"\nd = "\\u007f"\n')
valid("string-tab", 'a = "a\tb"\nb = \'c\td\'\n')
valid("string-unicode", 'a = "héllo wörld ✓ 中文 😀"\nb = \'ünïcödé\'\n')
valid("string-quotes-inside", 'a = "it\'s"\nb = \'say "hi"\'\n')
valid("string-literal", "a = 'C:\\Users\\nodejs\\templates'\nb = '\\\\ServerX\\admin$\\system32\\'\nc = ''\n")
valid("string-literal-regex", "re = '<\\i\\c*\\s*>'\n")
valid("string-ml-basic", 'a = """\nRoses are red\nViolets are blue"""\n')
valid("string-ml-basic-no-first-newline", 'a = """one\ntwo"""\n')
valid("string-ml-basic-crlf", 'a = """\r\nline one\r\nline two\r\n"""\r\n')
valid("string-ml-basic-backslash",
      'a = """\\\n    The quick brown \\\n\n\n    fox jumps over \\\n    the lazy dog."""\n')
valid("string-ml-basic-backslash-ws", 'a = """one \\   \n   two"""\n')
valid("string-ml-basic-quotes", 'a = """Here are two quotation marks: "". Simple enough."""\n'
      'b = """Here are three quotation marks: ""\\"."""\n'
      'c = """Here are fifteen quotation marks: ""\\"""\\"""\\"""\\"""\\"."""\n'
      'd = """"This," she said, "is just a pointless statement.""""\n')
valid("string-ml-basic-ending-quotes", 'a = """x"""""\nb = """x""""\nc = """"""\nd = """"x"""\n')
valid("string-ml-basic-escapes", 'a = """\\t\\n\\u00e9\\"\\\\"""\n')
valid("string-ml-basic-empty", 'a = """"""\nb = """\n"""\n')
valid("string-ml-literal", "a = '''\nThe first newline is\ntrimmed in raw strings.\n   All other whitespace\n   is preserved.\n'''\n")
valid("string-ml-literal-quotes", "a = '''Here are fifteen quotation marks: \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"'''\n"
      "b = ''''That,' she said, 'is still pointless.''''\n"
      "c = '''x'''''\n")
valid("string-ml-literal-backslash", "a = '''C:\\path\\\n'''\n")
valid("string-ml-literal-crlf", "a = '''\r\none\r\ntwo'''\r\n")
valid("string-ml-literal-tab", "a = '''a\tb'''\n")
valid("string-ml-basic-tab", 'a = """a\tb"""\n')
valid("string-hash-inside", 'a = "# not a comment"\nb = \'# nor this\' # but this\n')
valid("string-ml-with-hash", 'a = """\n# not a comment\n"""\n')
valid("string-ml-nested-brackets", 'a = """\n[not.a.table]\nkey = "x"\n"""\n')

# integers
valid("int-decimal", "a = 42\nb = 0\nc = -17\nd = +99\ne = -0\nf = +0\n")
valid("int-underscores", "a = 1_000\nb = 5_349_221\nc = 53_49_221\nd = 1_2_3_4_5\n")
valid("int-hex", "a = 0xDEADBEEF\nb = 0xdeadbeef\nc = 0xdead_beef\nd = 0x0\ne = 0x00ff\n")
valid("int-oct", "a = 0o01234567\nb = 0o755\nc = 0o0\nd = 0o7_7\n")
valid("int-bin", "a = 0b11010110\nb = 0b0\nc = 0b1_0_1\nd = 0b0001\n")
valid("int-limits", "max = 9223372036854775807\nmin = -9223372036854775808\n")
valid("int-beyond-i64", "a = 9223372036854775808\nb = 18446744073709551615\nc = -9223372036854775809\n"
      "d = 170141183460469231731687303715884105727\ne = 340282366920938463463374607431768211455\n"
      "f = -170141183460469231731687303715884105728\ng = 0xffffffffffffffffffffffffffffffff\n")
valid("int-zero-forms", "a = 0\nb = 0x0\nc = 0o0\nd = 0b0\n")

# floats
valid("float-fraction", "a = 1.0\nb = 3.1415\nc = -0.01\nd = +0.5\ne = 0.0\n")
valid("float-exponent", "a = 5e+22\nb = 1e06\nc = -2E-2\nd = 1e0\ne = 1E+0\nf = 0e0\n")
valid("float-both", "a = 6.626e-34\nb = 1.5E10\nc = -1.5e-10\n")
valid("float-underscores", "a = 224_617.445_991_228\nb = 1_0.0_1e1_0\n")
valid("float-inf-nan", "a = inf\nb = +inf\nc = -inf\nd = nan\ne = +nan\nf = -nan\n")
valid("float-signed-zero", "a = -0.0\nb = +0.0\nc = 0.0e-5\n")
valid("float-exponent-leading-zero", "a = 1e-0005\nb = 3.0e007\n")
valid("float-small", "a = 4.9e-324\nb = 2.2250738585072014e-308\nc = 1.7976931348623157e308\n")
valid("float-underflow", "a = 1e-400\nb = -1e-400\n")

# booleans
valid("bool", "t = true\nf = false\narr = [true, false]\n")

# datetimes
valid("datetime-offset", "a = 1979-05-27T07:32:00Z\nb = 1979-05-27T00:32:00-07:00\n"
      "c = 1979-05-27T00:32:00.999999-07:00\nd = 1979-05-27T07:32:00+05:30\n")
valid("datetime-space", "a = 1979-05-27 07:32:00Z\nb = 1979-05-27 07:32:00\n")
valid("datetime-lowercase", "a = 1979-05-27t07:32:00z\nb = 1987-07-05t17:45:00\n")
valid("datetime-local", "a = 1979-05-27T07:32:00\nb = 1979-05-27T00:32:00.999999\n")
valid("datetime-date", "a = 1979-05-27\nb = 2000-02-29\nc = 2024-12-31\n")
valid("datetime-time", "a = 07:32:00\nb = 00:32:00.999999\nc = 23:59:59\nd = 00:00:00\n")
valid("datetime-fraction-long", "a = 1979-05-27T00:32:00.123456789Z\nb = 07:32:00.1\n")
valid("datetime-fraction-zero", "a = 1979-05-27T00:32:00.000Z\nb = 07:32:00.000000\n")
valid("datetime-offset-zero", "a = 1979-05-27T00:32:00+00:00\nb = 1979-05-27T00:32:00-00:00\n")
valid("datetime-leap-day", "a = 2024-02-29\nb = 1600-02-29T01:02:03\n")
valid("datetime-in-array", "a = [1979-05-27, 07:32:00, 1979-05-27T07:32:00Z]\n")
valid("datetime-date-comment", "a = 1979-05-27 # a date\nb = 1979-05-27 \n")

# arrays
valid("array-simple", "a = [1, 2, 3]\nb = [\"red\", \"yellow\", \"green\"]\nc = []\n")
valid("array-nested", "a = [[1, 2], [3, 4, 5]]\nb = [[[]]]\nc = [[], [[]]]\n")
valid("array-mixed", "a = [0.1, 0.2, 0.5, 1, 2, 5]\nb = [\"all\", 'strings', \"\"\"are the same\"\"\", '''type''']\n"
      "c = [1, \"a\", true, 1.5, 1979-05-27, [1], {x = 1}]\n")
valid("array-multiline", "a = [\n  1,\n  2,\n]\nb = [\n  1\n  ,\n  2\n]\n")
valid("array-comments", "a = [ # start\n  1, # one\n  # lone comment\n  2 # two\n  , # comma\n] # end\n")
valid("array-trailing-comma", "a = [1,]\nb = [ 1 , 2 , ]\nc = [\n\"x\",\n]\n")
valid("array-whitespace", "a = [   ]\nb = [\n\n]\nc = [\t1\t,\t2\t]\n")
valid("array-of-inline-tables", "points = [ { x = 1, y = 2, z = 3 },\n           { x = 7, y = 8, z = 9 },\n           { x = 2, y = 4, z = 8 } ]\n")
valid("array-strings-with-commas", "a = [\"a,b\", 'c]d', \"[e]\"]\n")

# inline tables
valid("inline-simple", "name = { first = \"Tom\", last = \"Preston-Werner\" }\npoint = { x = 1, y = 2 }\n")
valid("inline-empty", "a = {}\nb = { }\nc = [{}]\n")
valid("inline-nested", "a = { b = { c = { d = 1 } } }\n")
valid("inline-dotted", "animal = { type.name = \"pug\" }\na = { b.c = 1, b.d = 2 }\n")
valid("inline-quoted-keys", "a = { \"x.y\" = 1, 'z' = 2, \"\" = 3 }\n")
valid("inline-arrays", "a = { list = [1, 2], nested = [[1], {b = 2}] }\n")
valid("inline-in-table", "[t]\nsecret = { backend = \"env\", var = \"TOKEN\" }\n")
valid("inline-nested-dotted", "a = { x.y.z = 1, x.y.w = 2, x.v = 3 }\n")

# keys
valid("key-bare", "key = 1\nbare_key = 2\nbare-key = 3\n1234 = 4\n-_- = 5\nABC = 6\n")
valid("key-quoted", "\"127.0.0.1\" = 1\n\"character encoding\" = 2\n\"ʎǝʞ\" = 3\n'key2' = 4\n'quoted \"value\"' = 5\n")
valid("key-empty-quoted", "\"\" = \"blank\"\n")
valid("key-empty-literal", "'' = 'blank'\n")
valid("key-dotted", "name = \"Orange\"\nphysical.color = \"orange\"\nphysical.shape = \"round\"\nsite.\"google.com\" = true\n")
valid("key-dotted-whitespace", "fruit.name = \"banana\"\nfruit. color = \"yellow\"\nfruit . flavor = \"banana\"\n")
valid("key-numeric-dotted", "3.14159 = \"pi\"\n")
valid("key-escapes", "\"a\\tb\" = 1\n\"\\u00e9\" = 2\n\"quote\\\"d\" = 3\n\"back\\\\slash\" = 4\n\"new\\nline\" = 5\n")
valid("key-odd-chars", "\"a]b\" = 1\n\"[c]\" = 2\n\"d=e\" = 3\n\"#f\" = 4\n\"g h\" = 5\n")
valid("key-no-spaces", "a=1\nb =2\nc= 3\n")
valid("key-true-false", "true = 1\nfalse = 2\ninf = 3\nnan = 4\n")
valid("key-date-like", "1979-05-27 = 1\n")
valid("key-dotted-deep", "a.b.c.d.e.f = 1\na.b.c.d.e.g = 2\n")
valid("key-dotted-order", "apple.type = \"fruit\"\norange.type = \"fruit\"\napple.skin = \"thin\"\norange.skin = \"thick\"\n")
valid("key-case", "a = 1\nA = 2\n")

# tables
valid("table-simple", "[table]\nkey1 = \"some string\"\nkey2 = 123\n\n[table-2]\nkey1 = \"another string\"\n")
valid("table-empty", "[empty]\n")
valid("table-nested", "[dog.\"tater.man\"]\ntype.name = \"pug\"\n")
valid("table-whitespace", "[a.b.c]\n[ d.e.f ]\n[ g .  h  . i ]\n[ j . \"ʞ\" . 'l' ]\n")
valid("table-implicit", "# [x] you\n# [x.y] don't\n# [x.y.z] need these\n[x.y.z.w] # for this to work\n\n[x] # defining a super-table afterward is ok\n")
valid("table-super-after", "[a.b.c]\nz = 1\n[a]\nx = 2\n")
valid("table-sub-after", "[a]\nx = 1\n[a.b]\ny = 2\n[a.c.d]\nz = 3\n")
valid("table-order", "[fruit.apple]\n[animal]\n[fruit.orange]\n")
valid("table-dotted-then-sub", "[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n\n[fruit.apple.texture]\nsmooth = true\n")
valid("table-quoted-names", "[\"a.b\"]\nx = 1\n['c d']\ny = 2\n[\"\"]\nz = 3\n")
valid("table-keyword-names", "[true]\n[false]\n[inf]\n[nan]\n")
valid("table-with-literal", "['a'.'b']\nc = 1\n")
valid("table-implicit-and-dotted", "[a.b.c]\nz = 1\n[a]\nb.x = 2\n")
valid("table-indented", "[a]\n  b = 1\n  [a.c]\n    d = 2\n")
valid("table-comment-after-header", "[a] # comment\nb = 1 # comment\n[[c]] # comment\n")
valid("table-root-then-tables", "title = \"TOML Example\"\n[owner]\nname = \"Tom\"\n")
valid("table-deep", "[a.b.c.d.e.f.g.h.i.j]\nk = 1\n")

# arrays of tables
valid("aot-simple", "[[products]]\nname = \"Hammer\"\nsku = 738594937\n\n[[products]]  # empty table\n\n[[products]]\nname = \"Nail\"\nsku = 284758393\ncolor = \"gray\"\n")
valid("aot-nested", "[[fruits]]\nname = \"apple\"\n\n[fruits.physical]\ncolor = \"red\"\nshape = \"round\"\n\n[[fruits.varieties]]\nname = \"red delicious\"\n\n[[fruits.varieties]]\nname = \"granny smith\"\n\n[[fruits]]\nname = \"banana\"\n\n[[fruits.varieties]]\nname = \"plantain\"\n")
valid("aot-one", "[[a]]\n")
valid("aot-implicit-parent", "[[a.b]]\nx = 1\n[a]\ny = 2\n")
valid("aot-sub-table-each", "[[a]]\n[a.b]\nx = 1\n[[a]]\n[a.b]\nx = 2\n")
valid("aot-dotted-in-element", "[[a]]\nb.c = 1\n[[a]]\nb.c = 2\n")
valid("aot-quoted", "[[\"a.b\"]]\nx = 1\n[[ \"a.b\" ]]\nx = 2\n")
valid("aot-under-table", "[t]\nx = 1\n[[t.list]]\ny = 1\n[[t.list]]\ny = 2\n")
valid("aot-empty-elements", "[[a]]\n[[a]]\n[[a]]\n")
valid("aot-interleaved", "[[a]]\nx = 1\n[b]\ny = 2\n[[a]]\nx = 3\n")

# comments
valid("comment-everywhere", "# comment\nkey = \"value\"  # comment\n[t] # comment\n# comment\n  # indented comment\na = [ # comment\n 1, # comment\n] # comment\n")
valid("comment-unicode", "# ünïcödé ✓ 😀\na = 1\n")
valid("comment-tab", "#\tcomment\twith tabs\na = 1\n")
valid("comment-unusual", "# \"quotes\" 'single' [brackets] {braces} = equals\na = 1\n")
valid("comment-empty", "#\n#\na = 1 #\n")
valid("comment-in-inline-array", "a = [\n  # only comment\n]\n")

# whole documents
valid("example-toml-readme", """# This is a TOML document

title = "TOML Example"

[owner]
name = "Tom Preston-Werner"
dob = 1979-05-27T07:32:00-08:00

[database]
enabled = true
ports = [ 8000, 8001, 8002 ]
data = [ ["delta", "phi"], [3.14] ]
temp_targets = { cpu = 79.5, case = 72.0 }

[servers]

[servers.alpha]
ip = "10.0.0.1"
role = "frontend"

[servers.beta]
ip = "10.0.0.2"
role = "backend"
""")
valid("example-inventory", """# Velmora inventory
groups = ["site-a", "site-a/core", "lab"]

[[device]]
id = "r1"
host = "10.0.0.1"
vendor = "junos"
group = "site-a/core"
tags = ["core", "edge"]
auth = "lab"

[[device]]
id = "sw-2"
host = "sw2.example.net"
port = 2222
vendor = "cisco_ios"
auth = "lab"
jump_via = "r1"
syntax_highlighting = true
font_size = 14

[auth.lab]
username = "admin"
secret = { backend = "keyring", key = "lab" }

[auth.ops]
username = "ops"
secret = { backend = "ssh_key", path = "~/.ssh/id_ed25519", passphrase = { backend = "keyring", key = "ops-key" } }

[[api_session]]
id = "unifi"
name = "UniFi"
vendor = "unifi"
kind = "site_manager"
auth = { scheme = "api_key", header = "X-API-KEY" }
""")
valid("example-known-hosts", """# Pinned SSH host keys. Do not edit fingerprints by hand.
version = 1

[[host]]
host = "10.0.0.1"
port = 22
fingerprint = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"
algorithm = "ssh-ed25519"
first_seen = "2024-01-02T03:04:05Z"
""")
valid("example-config", """[developer]
log_to_file = false

[network]
strict_tls = true

[local_models]
enabled = true
base_url = "http://127.0.0.1:11434"
num_ctx = 16384

[[local_models.endpoints]]
base_url = "https://llm.example.net"
context_length = 32768
id = "work"
kind = "openai_compat"
name = "Work LLM"
""")
valid("example-inventory-inline-devices", 'device = [ { id = "r1", host = "h", vendor = "junos", auth = "a" } ]\n'
      'auth = { a = { username = "u", secret = { backend = "prompt" } } }\n')
valid("example-hard", """# Test file for TOML
# Only this one tries to emulate a TOML file written by a user of the kind of parser writers probably hate
# This part you'll really hate

[the]
test_string = "You'll hate me after this - #"          # " Annoying, isn't it?

    [the.hard]
    test_array = [ "] ", " # "]      # ] There you go, parse this!
    test_array2 = [ "Test #11 ]proved that", "Experiment #9 was a success" ]
    # You didn't think it'd as easy as chucking out the last #, did you?
    another_test_string = " Same thing, but with a string #"
    harder_test_string = " And when \\"'s are in the string, along with # \\""   # "and comments are there too"
    # Things will get harder

        [the.hard."bit#"]
        "what?" = "You don't think some user won't do that?"
        multi_line_array = [
            "]",
            # ] Oh yes I did
            ]
""")

# ------------------------------------------------------------- invalid ----

# Values that are not values.
bad_values = {
    "value-missing": "a =\n",
    "value-missing-eof": "a =",
    "value-bare-word": "a = hello\n",
    "value-bool-case": "a = True\n",
    "value-bool-partial": "a = tru\n",
    "value-bool-trailing": "a = truee\n",
    "value-bool-false-partial": "a = fals\n",
    "value-null": "a = null\n",
    "value-two-values": "a = 1 2\n",
    "value-after-string": "a = \"x\" y\n",
    "value-keyval-same-line": "a = 1 b = 2\n",
}
for name, text in bad_values.items():
    invalid(name, text)

bad_ints = ["01", "00", "-01", "+01", "1__0", "1_", "_1", "0x", "0xG", "0x_1", "0x1_", "+0x1", "-0x1", "0X1",
            "0o8", "0o", "0b2", "0b", "0B1", "0O1", "1-2", "1+2", "--1", "++1", "+-1", "0_1", "1 000",
            "1,000", "0x1.5", "0b1e1", "1e", "1e+", "1e_1", "1_e1"]
for i, v in enumerate(bad_ints):
    invalid(f"int-bad-{i:02d}", f"a = {v}\n")

bad_floats = ["1.", ".5", "+.5", "-.5", "1.e5", "1.5e", "1.5e+", "1._5", "1_.5", "1.5_", "01.5", "00.5",
              "1.5.5", "1e5.5", "1e5e5", "Inf", "NaN", "infinity", "+-inf", "inf_", "nan1", "1.5E_1",
              "- 1.5", "1,5", "1e2_", "0.0_", "3.e+20", "1.2e3.4"]
for i, v in enumerate(bad_floats):
    invalid(f"float-bad-{i:02d}", f"a = {v}\n")

bad_datetimes = ["1979-05-27T", "1979-05-27T07", "1979-05-27T07:", "1979-5-27", "1979-05-7", "79-05-27",
                 "1979-13-01", "1979-00-01", "1979-01-00", "1979-01-32", "1979-02-30", "2023-02-29",
                 "1900-02-29", "1979-04-31", "1979-05-27T24:00:00", "1979-05-27T07:60:00",
                 "1979-05-27T07:32:61", "1979-05-27T07:32:00+24:00", "1979-05-27T07:32:00+05:60",
                 "1979-05-27T07:32:00+0530", "1979-05-27T07:32:00+05", "1979-05-27T07:32:00.",
                 "1979-05-27T07:32:00.Z", "07:32:00Z", "07:32:00+01:00", "7:32:00", "07:2:00",
                 "1979-05-27TZ", "1979-05-27 T07:32:00", "1979/05/27", "1979-05-27X07:32:00",
                 "1979-05-27T07:32:00ZZ", "1979-05-27T07:32:00 Z", "25:00:00"]
for i, v in enumerate(bad_datetimes):
    invalid(f"datetime-bad-{i:02d}", f"a = {v}\n")

bad_strings = {
    "string-unterminated": "a = \"abc\n",
    "string-unterminated-eof": "a = \"abc",
    "string-literal-unterminated": "a = 'abc\n",
    "string-ml-unterminated": "a = \"\"\"abc\n",
    "string-ml-literal-unterminated": "a = '''abc\n",
    "string-newline-in-basic": "a = \"a\nb\"\n",
    "string-newline-in-literal": "a = 'a\nb'\n",
    "string-bad-escape-a": "a = \"\\a\"\n",
    "string-bad-escape-space": "a = \"\\ \"\n",
    "string-bad-escape-zero": "a = \"\\0\"\n",
    "string-bad-escape-cap-u-short": "a = \"\\U0001F60\"\n",
    "string-bad-escape-u-short": "a = \"\\u00e\"\n",
    "string-bad-escape-u-nonhex": "a = \"\\u00eg\"\n",
    "string-bad-escape-surrogate": "a = \"\\uD800\"\n",
    "string-bad-escape-surrogate-low": "a = \"\\uDFFF\"\n",
    "string-bad-escape-too-large": "a = \"\\U00110000\"\n",
    "string-bad-escape-ml": "a = \"\"\"\\q\"\"\"\n",
    "string-bad-escape-ml-backslash-text": "a = \"\"\"a\\ b\"\"\"\n",
    "string-ml-too-many-quotes": "a = \"\"\"x\"\"\"\"\"\"\n",
    "string-ml-literal-too-many-quotes": "a = '''x''''''\n",
    "string-three-quotes-inside": "a = \"\"\"a\"\"\"b\"\"\"\n",
    "string-trailing-backslash": "a = \"abc\\\"\n",
    "string-literal-after-quote": "a = 'a'b'\n",
    "string-unicode-escape-in-literal-ok-but-trailing": "a = 'x' 'y'\n",
    "string-bare-cr-in-ml": "a = \"\"\"a\rb\"\"\"\n",
    "string-bare-cr-in-ml-literal": "a = '''a\rb'''\n",
    "string-ml-backslash-cr": "a = \"\"\"a\\\rb\"\"\"\n",
}
for name, text in bad_strings.items():
    invalid(name, text)

# Control characters: raw in every string form and in comments.
controls = [c for c in range(0x20) if c not in (0x09, 0x0A, 0x0D)] + [0x7F]
for c in controls:
    ch = chr(c)
    invalid(f"control-basic-{c:02x}", f"a = \"x{ch}y\"\n")
    invalid(f"control-comment-{c:02x}", f"a = 1 # x{ch}y\n")
for c in (0x00, 0x08, 0x0B, 0x0C, 0x1B, 0x1F, 0x7F):
    ch = chr(c)
    invalid(f"control-literal-{c:02x}", f"a = 'x{ch}y'\n")
    invalid(f"control-ml-basic-{c:02x}", f"a = \"\"\"x{ch}y\"\"\"\n")
    invalid(f"control-ml-literal-{c:02x}", f"a = '''x{ch}y'''\n")
    invalid(f"control-key-{c:02x}", f"\"x{ch}y\" = 1\n")
    invalid(f"control-bare-{c:02x}", f"a = 1{ch}\n")

# Lone carriage returns.
invalid("cr-alone", "a = 1\rb = 2\n")
invalid("cr-after-comment", "a = 1 # x\rb = 2\n")
invalid("cr-blank-line", "a = 1\n\r\nb = 2\n\r")
invalid("cr-after-header", "[a]\r")
invalid("cr-in-array", "a = [1,\r2]\n")

# Keys.
bad_keys = {
    "key-missing": "= 1\n",
    "key-no-equals": "a\n",
    "key-no-equals-value": "a 1\n",
    "key-double-equals": "a == 1\n",
    "key-space-inside": "a b = 1\n",
    "key-dot-leading": ".a = 1\n",
    "key-dot-trailing": "a. = 1\n",
    "key-dot-double": "a..b = 1\n",
    "key-hash": "a#b = 1\n",
    "key-non-ascii-bare": "é = 1\n",
    "key-ml-basic": "\"\"\"a\"\"\" = 1\n",
    "key-ml-literal": "'''a''' = 1\n",
    "key-newline-before-equals": "a\n= 1\n",
    "key-newline-after-equals": "a =\n1\n",
    "key-open-bracket": "[a = 1\n",
    "key-dollar": "a$ = 1\n",
    "key-unterminated-quote": "\"a = 1\n",
    "key-start-bracket": "]a = 1\n",
    "key-colon": "a: 1\n",
}
for name, text in bad_keys.items():
    invalid(name, text)

# Duplicates and redefinitions.
dups = {
    "dup-key": "a = 1\na = 2\n",
    "dup-key-quoted": "a = 1\n\"a\" = 2\n",
    "dup-key-literal": "'a' = 1\na = 2\n",
    "dup-key-escape": "\"\\u0061\" = 1\na = 2\n",
    "dup-table": "[a]\n[a]\n",
    "dup-table-quoted": "[a]\n[\"a\"]\n",
    "dup-table-keys": "[a]\nb = 1\n[a]\nc = 2\n",
    "dup-key-in-table": "[a]\nb = 1\nb = 2\n",
    "dup-table-over-value": "a = 1\n[a]\n",
    "dup-table-over-value-deep": "a.b = 1\n[a.b]\n",
    "dup-value-over-table": "[a]\nb = 1\n[a.b]\n",
    "dup-dotted-over-value": "a = 1\na.b = 2\n",
    "dup-value-over-dotted": "a.b = 1\na = 2\n",
    "dup-dotted-table-header": "[fruit]\napple.color = \"red\"\n[fruit.apple]\n",
    "dup-header-then-dotted": "[fruit.apple]\ncolor = 1\n[fruit]\napple.taste = 2\n",
    "dup-header-then-dotted-deep": "[a.b.c]\nz = 9\n[a]\nb.c.t = 1\n",
    "dup-header-then-dotted-deeper": "[a.b.c.d]\nz = 9\n[a]\nb.c.d.k.t = 1\n",
    "dup-root-dotted-then-header": "a.b = 1\n[a]\n",
    "dup-dotted-other-block": "[a]\nb.c = 1\n[d]\n[a.b]\n",
    "dup-implicit-dotted-then-header": "[a.b.c]\n[a]\nb.x = 1\n[a.b]\n",
    "dup-table-over-inline": "a = {}\n[a]\n",
    "dup-subtable-of-inline": "a = { b = 1 }\n[a.c]\n",
    "dup-dotted-into-inline": "a = { b = 1 }\na.c = 2\n",
    "dup-inline-key": "a = { b = 1, b = 2 }\n",
    "dup-inline-dotted": "a = { b.c = 1, b.c = 2 }\n",
    "dup-inline-dotted-over-inline": "a = { b = { c = 1 }, b.d = 2 }\n",
    "dup-inline-dotted-over-value": "a = { b = 1, b.c = 2 }\n",
    "dup-aot-over-table": "[a]\n[[a]]\n",
    "dup-table-over-aot": "[[a]]\n[a]\n",
    "dup-aot-over-static-array": "a = []\n[[a]]\n",
    "dup-aot-over-static-array-of-tables": "a = [{ b = 1 }]\n[[a]]\n",
    "dup-aot-over-value": "a = 1\n[[a]]\n",
    "dup-value-over-aot": "[[a]]\nb = 1\n[c]\n[[a]]\nb = 2\nb = 3\n",
    "dup-aot-element-key": "[[a]]\nx = 1\nx = 2\n",
    "dup-aot-subtable": "[[a]]\n[a.b]\n[a.b]\n",
    "dup-subtable-through-static-array": "a = [{ b = 1 }]\n[a.c]\n",
    "dup-empty-key": "\"\" = 1\n'' = 2\n",
    "dup-inline-then-table-key": "a = { b = 1 }\n[a]\nb = 2\n",
    "dup-array-then-dotted": "a = [1]\na.b = 2\n",
    "dup-table-key-over-subtable": "[a.b]\n[a]\nb = 1\n",
    "dup-dotted-after-header-sibling": "[a]\nb.c = 1\n[a]\n",
    "dup-header-after-dotted-in-root": "a.b.c = 1\n[a.b]\n",
}
for name, text in dups.items():
    invalid(name, text)
invalid("dup-aot-later-element-subtable", "[[a]]\n[[a]]\n[a.q]\n[a.q]\n")

# Tables and headers.
bad_tables = {
    "table-empty-name": "[]\n",
    "table-unclosed": "[a\n",
    "table-unclosed-eof": "[a",
    "table-unclosed-aot": "[[a]\n",
    "table-unclosed-aot-2": "[[a\n",
    "table-aot-spaced-open": "[ [a]]\n",
    "table-aot-spaced-close": "[[a] ]\n",
    "table-trailing-text": "[a] b\n",
    "table-trailing-value": "[a] b = 1\n",
    "table-dot-leading": "[.a]\n",
    "table-dot-trailing": "[a.]\n",
    "table-dot-double": "[a..b]\n",
    "table-nested-brackets": "[a[b]]\n",
    "table-hash-in-name": "[a#b]\n",
    "table-newline-in-name": "[a\n.b]\n",
    "table-extra-close": "[a]]\n",
    "table-aot-extra-close": "[[a]]]\n",
    "table-space-in-name": "[a b]\n",
    "table-equals": "[a] = 1\n",
    "table-ml-string-name": "[\"\"\"a\"\"\"]\n",
    "table-quoted-unterminated": "[\"a]\n",
    "table-non-ascii": "[é]\n",
    "table-keyval-on-header-line": "[a]b=1\n",
    "table-aot-empty": "[[]]\n",
}
for name, text in bad_tables.items():
    invalid(name, text)

# Arrays.
bad_arrays = {
    "array-unclosed": "a = [1, 2\n",
    "array-unclosed-eof": "a = [1, 2",
    "array-missing-comma": "a = [1 2]\n",
    "array-double-comma": "a = [1,,2]\n",
    "array-leading-comma": "a = [,1]\n",
    "array-only-comma": "a = [,]\n",
    "array-trailing-double-comma": "a = [1,,]\n",
    "array-extra-close": "a = [1]]\n",
    "array-key-inside": "a = [b = 1]\n",
    "array-bad-value": "a = [1, x]\n",
    "array-unclosed-table-after": "a = [1\n[t]\n",
    "array-comment-eats-close": "a = [1 # ]\n",
}
for name, text in bad_arrays.items():
    invalid(name, text)

# Inline tables (TOML 1.0 rules where 1.1 agrees).
bad_inline = {
    "inline-unclosed": "a = { b = 1\n",
    "inline-unclosed-eof": "a = { b = 1",
    "inline-missing-comma": "a = { b = 1 c = 2 }\n",
    "inline-double-comma": "a = { b = 1,, c = 2 }\n",
    "inline-leading-comma": "a = { , b = 1 }\n",
    "inline-only-comma": "a = { , }\n",
    "inline-no-value": "a = { b = }\n",
    "inline-no-equals": "a = { b }\n",
    "inline-bare-value": "a = { 1 }\n",
    "inline-colon": "a = { b: 1 }\n",
    "inline-extra-close": "a = { b = 1 }}\n",
    "inline-bracket-close": "a = { b = 1 ]\n",
    "inline-header-inside": "a = { [b] }\n",
}
for name, text in bad_inline.items():
    invalid(name, text)

# Invalid UTF-8 in every place where non-ASCII text may stand.
bad_utf8 = {
    "overlong-2": b"\xc0\xaf",
    "overlong-3": b"\xe0\x80\xaf",
    "overlong-4": b"\xf0\x80\x80\xaf",
    "surrogate": b"\xed\xa0\x80",
    "too-large": b"\xf4\x90\x80\x80",
    "lone-continuation": b"\x80",
    "truncated-2": b"\xc3",
    "truncated-3": b"\xe2\x82",
    "truncated-4": b"\xf0\x9f\x98",
    "invalid-byte-ff": b"\xff",
    "invalid-byte-f5": b"\xf5\x80\x80\x80",
}
for name, seq in bad_utf8.items():
    invalid(f"utf8-basic-{name}", b'a = "x' + seq + b'y"\n')
    invalid(f"utf8-comment-{name}", b"a = 1 # x" + seq + b"y\n")
    invalid(f"utf8-literal-{name}", b"a = 'x" + seq + b"y'\n")
    invalid(f"utf8-ml-{name}", b'a = """x' + seq + b'y"""\n')
    invalid(f"utf8-key-{name}", b'"x' + seq + b'y" = 1\n')

# Structure.
invalid("structure-keyval-after-header-same-line", "[a] x = 1\n")
invalid("structure-two-keyvals-one-line", "a = 1, b = 2\n")
invalid("structure-stray-close", "]\n")
invalid("structure-stray-brace", "}\n")
invalid("structure-stray-equals", "=\n")
invalid("structure-stray-value", "\"just a string\"\n")
invalid("structure-stray-number", "42\n")


def write(folder, docs):
    path = os.path.join(HERE, "corpus", folder)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, text in docs.items():
        data = text if isinstance(text, bytes) else text.encode("utf-8")
        with open(os.path.join(path, name + ".toml"), "wb") as f:
            f.write(data)


write("valid", VALID)
write("invalid", INVALID)
print(f"{len(VALID)} valid, {len(INVALID)} invalid")
