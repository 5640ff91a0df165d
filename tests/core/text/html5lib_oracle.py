# For each page named on the command line, prints one JSON line with the text a reader sees
# (all of it, joined) and the attributes of each start tag, as html5lib's tokenizer reports
# them; the tree builder's switches of the tokenizer are made here as it would make them.
import json
import sys

from html5lib import _tokenizer, constants

RCDATA = {"title", "textarea"}
RAWTEXT = {"style", "xmp", "iframe", "noembed", "noframes", "noscript"}

for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        source = f.read()
    tok = _tokenizer.HTMLTokenizer(source)
    text = []
    attrs = []
    hidden = False
    for token in tok:
        kind = token["type"]
        if kind in (constants.tokenTypes["Characters"], constants.tokenTypes["SpaceCharacters"]):
            if not hidden:
                text.append(token["data"])
        elif kind == constants.tokenTypes["StartTag"]:
            name = token["name"]
            for key, value in token["data"].items():
                attrs.append([key, value])
            if name in RCDATA:
                tok.state = tok.rcdataState
            elif name in RAWTEXT:
                tok.state = tok.rawtextState
                hidden = True
            elif name == "script":
                tok.state = tok.scriptDataState
                hidden = True
            elif name == "plaintext":
                tok.state = tok.plaintextState
        elif kind == constants.tokenTypes["EndTag"]:
            hidden = False
    print(json.dumps({"text": "".join(text), "attributes": attrs}, ensure_ascii=False))
