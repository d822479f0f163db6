#!/usr/bin/env python3
# source_tree_tar.py FILES [MEAN-KB] > TAR: writes to standard output a TAR
# that looks like a big program's source tree: FILES files (and about one
# symbolic link per thousand) of C-like text in nested folders (src/,
# drivers/net/…, up to six deep, a few dozen files a folder), their sizes
# spread as a source tree's are (most of a few KB, a few of several hundred
# KB; MEAN-KB on average, 16 by default), dates over some years, modes 0644
# with an executable script here and there. The text is made of lines of
# identifiers, keywords and numbers drawn unevenly from a vocabulary, so
# that xz packs it about as well as it packs real source code (about seven
# to one). The same arguments always give the same bytes.
#
#   python3 bench/source_tree_tar.py 80000 | xz -T0 -6 > tree.tar.xz
import io, random, sys, tarfile

files = int(sys.argv[1]) if len(sys.argv) > 1 else 80000
mean_kb = float(sys.argv[2]) if len(sys.argv) > 2 else 16.0
rnd = random.Random(48)

syllables = ["ar", "ba", "co", "de", "el", "fi", "ga", "hi", "in", "jo", "ka", "lu", "me", "no", "op", "pa",
             "qu", "re", "si", "tu", "ul", "ve", "wi", "xe", "yo", "za", "st", "tr", "sk", "pr", "dr", "ch"]
keywords = ["if", "else", "for", "while", "return", "struct", "static", "const", "int", "unsigned", "void",
            "char", "long", "sizeof", "goto", "break", "case", "switch", "NULL", "u32", "u64", "bool", "true",
            "false", "->", "=", "==", "!=", "&&", "||", "+", "-", "*", "&", "(", ")", ",", "[", "]", "<<", ">>"]
words = keywords + sorted({"_".join("".join(rnd.choice(syllables) for _ in range(rnd.randint(1, 3)))
                                    for _ in range(rnd.randint(1, 3))) for _ in range(2500)})
# Zipf-like: the first words are by far the most common.
weights = [1.0 / (i + 1) ** 1.1 for i in range(len(words))]
cum = []
total = 0.0
for w in weights:
    total += w
    cum.append(total)


def text(nbytes):
    """About nbytes of source-like lines."""
    tokens = rnd.choices(words, cum_weights=cum, k=max(8, nbytes // 6))
    out = []
    i = 0
    size = 0
    while i < len(tokens) and size < nbytes:
        n = rnd.randint(2, 12)
        line = "\t" * rnd.randint(0, 3) + " ".join(tokens[i:i + n])
        if rnd.random() < 0.05:
            line += " %d" % rnd.randint(0, 65535)
        line += rnd.choice((";", ";", ";", " {", "", "}")) + "\n"
        out.append(line)
        size += len(line)
        i += n
    return "".join(out).encode()[:nbytes]


# A corpus that files are cut from: generating every file afresh would
# take longer than compressing them. It is larger than xz's 8 MiB window,
# so a cut is rarely a copy of what came just before it.
corpus = text(24 << 20)
corpus += corpus[:2 << 20]

# What most files begin with: a notice and some includes, cut at a varying
# point.
preamble = ("// SPDX-License-Identifier: GPL-2.0\n/*\n * Copyright (C) the authors.\n *\n"
            " * This program is free software; you can redistribute it and/or modify it under the\n"
            " * terms of the licence it came with. It is distributed in the hope that it will be\n"
            " * useful, but WITHOUT ANY WARRANTY.\n */\n" +
            "".join("#include <linux/%s.h>\n" % w for w in words[len(keywords):len(keywords) + 12])).encode()

tops = ["arch", "block", "crypto", "drivers", "fs", "include", "kernel", "lib", "mm", "net", "sound", "tools",
        "scripts", "security", "virt", "Documentation", "samples", "init", "ipc", "certs"]
exts = [".c"] * 6 + [".h"] * 3 + [".S", ".txt", ".rst", ".yaml", ".sh", "Makefile", "Kconfig"]


def name():
    return "_".join(rnd.choice(words[len(keywords):]) for _ in range(rnd.randint(1, 2)))


# The folders, about 16 files each, breadth first from the tops (so every
# top gets a subtree), then in the order a walk of the tree meets them.
folders = []
queue = [("linux/" + top, 1) for top in tops]
while queue and len(folders) < files // 16 + 1:
    path, depth = queue.pop(0)
    folders.append(path)
    if depth < 6:
        queue.extend((path + "/" + name(), depth + 1) for _ in range(rnd.randint(1, 5)))
folders.sort()

out = tarfile.open(fileobj=sys.stdout.buffer, mode="w|", format=tarfile.PAX_FORMAT)
made_folders = set()


def folder(path):
    if path in made_folders or path == "":
        return
    parent = path.rpartition("/")[0]
    folder(parent)
    made_folders.add(path)
    info = tarfile.TarInfo(path)
    info.type = tarfile.DIRTYPE
    info.mode = 0o755
    info.mtime = 1600000000 + rnd.randint(0, 100000000)
    out.addfile(info)


mu_bytes = mean_kb * 1024
written = 0
for i in range(files):
    where = folders[min(len(folders) - 1, i * len(folders) // files)]
    folder(where)
    ext = rnd.choice(exts)
    path = where + "/" + (ext if ext[0] != "." else name() + ext) + ("" if ext[0] == "." else "_%d" % i)
    # Log-normal sizes: median about a third of the mean, a long tail.
    size = min(int(rnd.lognormvariate(0, 1.5) * mu_bytes / 3.08), 4 << 20)
    at = rnd.randrange(0, len(corpus) - size) if size < len(corpus) else 0
    data = ("/* %s */\n" % path).encode() + preamble[rnd.randrange(len(preamble)) // 64 * 64:] + corpus[at:at + size]
    info = tarfile.TarInfo(path)
    info.size = len(data)
    info.mode = 0o755 if ext == ".sh" else 0o644
    info.mtime = 1600000000 + rnd.randint(0, 100000000)
    out.addfile(info, io.BytesIO(data))
    written += len(data)
    if i % 1000 == 999:
        link = tarfile.TarInfo(where + "/link_%d" % i)
        link.type = tarfile.SYMTYPE
        link.linkname = path.rpartition("/")[2]
        link.mtime = info.mtime
        out.addfile(link)
out.close()
print("source_tree_tar.py: %d files, %d folders, %d bytes of content" % (files, len(made_folders), written),
      file=sys.stderr)
