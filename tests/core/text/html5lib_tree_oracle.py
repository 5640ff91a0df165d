# For each page named on the command line, prints one JSON line with the text a reader sees
# (all of it, joined) and the attributes of each element, in document order, from the tree
# html5lib's parser builds: the tree builder's own switches, foreign content and its
# integration points, a frameset's dropped text. Text inside a script or style element (of
# any namespace), a raw-text element or a frameset is not text a reader sees.
import json
import sys

import html5lib
from html5lib import constants

HTML = constants.namespaces["html"]
RAWTEXT = {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "frameset"}


def split(tag):
    namespace, _, name = tag[1:].partition("}")
    return namespace, name


def walk(element, hidden, text, attributes):
    if not isinstance(element.tag, str):  # a comment
        return
    namespace, name = split(element.tag)
    hidden = hidden or name in ({"script", "style"} if namespace != HTML else RAWTEXT)
    for key, value in element.attrib.items():
        attributes.append([key.rpartition("}")[2].lower(), value])
    if element.text and not hidden:
        text.append(element.text)
    for child in element:
        walk(child, hidden, text, attributes)
        if child.tail and not hidden:
            text.append(child.tail)


for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        root = html5lib.parse(f.read(), treebuilder="etree", namespaceHTMLElements=True)
    text = []
    attributes = []
    walk(root, False, text, attributes)
    print(json.dumps({"text": "".join(text), "attributes": attributes}, ensure_ascii=False))
