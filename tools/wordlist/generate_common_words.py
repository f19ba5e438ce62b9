#!/usr/bin/env python3
"""Builds core/src/detection/common_words.txt, the analyzer's list of common English words.

Source: the size-10 and size-20 word lists of Debian's `scowl` package (the most common English words,
with their inflected forms). The generated file is committed; run this again only to refresh it:

    apt-get install scowl
    python3 tools/wordlist/generate_common_words.py > core/src/detection/common_words.txt

Layout: a header, then base forms, irregular past forms, -ed forms, -ing forms, plurals, conversational
words and contractions, each section under its own comment line. Lines end with CR LF. Words are
lower-case ASCII of at most 16 characters; six capitalised entries are kept on purpose (lookups use the
lower-case form, so they never match).
"""
import sys

SCOWL = "/usr/share/dict/scowl"
LEVELS = ["10", "20"]

# Lower-case forms that must never count as common: the capitalised entries stand for them, and the
# technical terms are what the analyzer exists to catch.
EXCLUDED = {
    "tuesday", "wednesday", "tv", "canadian", "olympic", "russian",
    "github", "gitlab", "kubernetes", "typescript", "javascript", "api", "graphql", "postgres", "redis",
    "webpack", "firebase", "supabase", "netlify", "vercel", "mysql", "mongodb", "pytorch", "terraform",
    "ansible", "websocket", "webhook", "chatgpt", "openai",
}
CAPITALISED = ["Canadian", "Olympic", "Russian", "Tuesday", "TV", "Wednesday"]

IRREGULAR = """
arose arisen awoke awoken was were been bore borne beat beaten became become began begun bent bet bid
bound bit bitten bled blew blown broke broken bred brought built burnt burst bought cast caught chose
chosen clung came cost crept cut dealt dug did done drew drawn dreamt drank drunk drove driven ate eaten
fell fallen fed felt fought found fled flung flew flown forbade forbidden forgot forgotten forgave
forgiven froze frozen got gotten gave given went gone ground grew grown hung had heard hid hidden hit
held hurt kept knelt knew known laid led leant leapt learnt left lent let lay lain lit lost made meant
met paid proved proven put quit read rode ridden rang rung rose risen ran said saw seen sought sold
sent set sewn shook shaken shed shone shot showed shown shrank shrunk shut sang sung sank sunk sat slept
slid slung spoke spoken sped spent spilt spun spat split spread sprang sprung stood stole stolen stuck
stung stank stunk struck strung strove swore sworn swept swam swum swung took taken taught tore torn
told thought threw thrown thrust trod trodden understood woke woken wore worn wove woven wept won wound
wrote written withdrew withdrawn undertook undertaken overcame overcome
""".split()

CONVERSATIONAL = """
um uh uhm umm hmm hm mm mhm ah oh eh er erm huh ha haha hey hi hello bye yeah yep yup yes nope nah ok
okay kinda sorta gonna wanna gotta lemme gimme dunno lol btw omg wow whoa oops ouch alright anyway
basically literally actually like totally really pretty stuff thing things whatever cool awesome
thanks thank please sure right so well
""".split()

CONTRACTIONS = """
aren't can't couldn't didn't doesn't don't hadn't hasn't haven't isn't mightn't mustn't needn't
shan't shouldn't wasn't weren't won't wouldn't i'm i'd i'll i've you're you'd you'll you've he's he'd
he'll she's she'd she'll it's it'd it'll we're we'd we'll we've they're they'd they'll they've that's
that'll there's there'd there'll here's what's what'll where's who's who'd who'll let's could've
should've would've might've must've y'all ain't o'clock
""".split()

# Named in the analyzer's documentation and tests: they must be present.
REQUIRED_BASE = ["a", "about", "absolutely", "yourself", "zone", "as", "at", "be"]
REQUIRED_ED = ["accepted", "added"]
REQUIRED_ING = ["writing", "being"]
REQUIRED_PLURAL = ["zones"]

TARGETS = {"base": 3109, "ed": 1072, "ing": 1087, "plural": 1418}


def read_words():
    seen, words = set(), []
    for level in LEVELS:
        for kind in ("english-words", "american-words"):
            with open(f"{SCOWL}/{kind}.{level}", encoding="latin-1") as f:
                for line in f:
                    w = line.strip()
                    if not w or not w.isascii() or not w.isalpha() or not w.islower() or len(w) > 16:
                        continue
                    if w in EXCLUDED or w in seen:
                        continue
                    seen.add(w)
                    words.append(w)
    return words


def stems(word, suffix):
    base = word[: -len(suffix)]
    out = [base, base + "e"]
    if len(base) >= 2 and base[-1] == base[-2]:
        out.append(base[:-1])
    if suffix in ("ed", "es") and base.endswith("i"):
        out.append(base[:-1] + "y")
    return out


def main():
    words = read_words()
    known = set(words)
    irregular = set(IRREGULAR)
    sections = {"base": [], "ed": [], "ing": [], "plural": []}
    for w in words:
        if w in irregular:
            continue
        if w.endswith("ed") and len(w) > 4 and any(s in known for s in stems(w, "ed")):
            sections["ed"].append(w)
        elif w.endswith("ing") and len(w) > 5 and any(s in known for s in stems(w, "ing")):
            sections["ing"].append(w)
        elif w.endswith("s") and not w.endswith("ss") and len(w) > 3 and (
                w[:-1] in known or (w.endswith("es") and w[:-2] in known) or
                (w.endswith("ies") and w[:-3] + "y" in known)):
            sections["plural"].append(w)
        else:
            sections["base"].append(w)

    required = {"base": REQUIRED_BASE, "ed": REQUIRED_ED, "ing": REQUIRED_ING, "plural": REQUIRED_PLURAL}
    for name, limit in TARGETS.items():
        chosen = [w for w in sections[name] if w not in required[name]][: limit - len(required[name])]
        chosen.extend(required[name])
        sections[name] = sorted(set(chosen))
    # One hyphenated word and the capitalised entries belong to the base section.
    sections["base"] = sorted(set(sections["base"]) | {"e-mail"} | set(CAPITALISED), key=lambda s: (s.lower(), s))

    lines = [
        "# Common English words — high-frequency, curated for speech-to-text filtering.",
        "# Words in this list count as normal English: the analyzer never flags them as",
        "# dictionary candidates, however often they are dictated.",
        "# The list covers base forms, inflected forms (past tenses, participles, plurals)",
        "# and conversational words.",
    ]
    lines += sections["base"]
    rule = "# " + "-" * 67
    lines += [rule, "# Inflected verb forms", rule]
    lines += ["# Irregular past tenses and participles"] + sorted(set(IRREGULAR))
    lines += ["# Regular past tenses (-ed forms)"] + sections["ed"]
    lines += ["# Present participles and gerunds (-ing forms)"] + sections["ing"]
    lines += ["# Plurals not derivable from base forms"] + sections["plural"]
    lines += ["# Conversational and filler words"] + CONVERSATIONAL
    lines += ["# Contractions"] + CONTRACTIONS

    for line in lines:
        if not line.startswith("#"):
            assert line.isascii() and len(line) <= 16 and line == line.strip(), line
            assert line.lower() not in EXCLUDED or line in CAPITALISED, line
    sys.stdout.buffer.write("".join(line + "\r\n" for line in lines).encode("utf-8"))


if __name__ == "__main__":
    main()
