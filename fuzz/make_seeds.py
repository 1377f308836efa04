#!/usr/bin/env python3
"""Writes the starting corpora of the fuzz targets into fuzz/corpus/<target>/.

The stored-format fixtures of the tests are copied as they are; stream, reply and
document inputs are made here after the shapes the tests use. Files the fuzzers add
(and inputs that once crashed a target) live beside these and are kept.
Run from anywhere: python3 fuzz/make_seeds.py
"""
import io
import os
import shutil
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def fixture(target, name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        put(target, name, f.read())


def zip_bytes(entries, stored=False):
    buf = io.BytesIO()
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def word_part(runs, root="w:document"):
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<' + root +
           ' xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p>')
    for r in runs:
        xml += '<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">' + r + "</w:t></w:r>"
    return xml + "</w:p></w:body></" + root + ">"


def slide_part(runs):
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<p:sld '
           'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
           'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree>')
    for r in runs:
        xml += "<p:sp><p:txBody><a:p><a:r><a:t>" + r + "</a:t></a:r></a:p></p:txBody></p:sp>"
    return xml + "</p:spTree></p:cSld></p:sld>"


def make_pdf(pages):
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []

    def add(body):
        offsets.append(len(out))
        out.extend(("%d 0 obj\n" % len(offsets)).encode() + body + b"\nendobj\n")

    kids = " ".join("%d 0 R" % (4 + 2 * i) for i in range(len(pages)))
    add(b"<< /Type /Catalog /Pages 2 0 R >>")
    add(("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages))).encode())
    add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i, lines in enumerate(pages):
        add(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
             "<< /F1 3 0 R >> >> /Contents %d 0 R >>" % (5 + 2 * i)).encode())
        content = b""
        if lines:
            content = b"BT /F1 11 Tf 14 TL 50 760 Td" + b"".join(
                b" (" + l + b") Tj T*" for l in lines) + b" ET"
        add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    xref = len(out)
    out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
    for off in offsets:
        out.extend(b"%010d 00000 n \n" % off)
    out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" %
               (len(offsets) + 1, xref))
    return bytes(out)


def chat_line(content, done=False, thinking=None):
    msg = '{"role":"assistant","content":%s%s}' % (
        json_str(content), ',"thinking":%s' % json_str(thinking) if thinking else "")
    return '{"model":"m","created_at":"2024-01-01T00:00:00Z","message":%s,"done":%s}' % (
        msg, "true" if done else "false")


def json_str(s):
    import json
    return json.dumps(s)


def main():
    if os.path.isdir(CORPUS):
        for target in os.listdir(CORPUS):
            for name in os.listdir(os.path.join(CORPUS, target)):
                if name.startswith("seed-"):
                    os.remove(os.path.join(CORPUS, target, name))

    for name in ("chat_history.json", "chat_history_empty.json",
                 "chat_history_invalid_utf8_expected.json"):
        fixture("history", name)
    put("history", "bad-utf8.json",
        b'{"sessions":[{"id":"1","title":"bad \xff\xfe utf8 \xe2\x82","messages":null,'
        b'"created":"2024-01-01T00:00:00Z"}],"current_session_id":"1"}')
    fixture("prompts", "prompts.json")
    put("prompts", "fields.json",
        '{"prompts":[{"title":"t","content":"c","category":null,"is_default":true,"x":1}]}')
    fixture("kb_metadata", "metadata.json")
    fixture("kb_metadata", "metadata_after_last_delete.json")
    fixture("index_file", "index_foreign.gob")

    stream = "\n".join([chat_line("Hel"), chat_line("lo \\ud800 {}"), chat_line("", True)]) + "\n"
    put("chat_stream", "reply.ndjson", stream)
    put("chat_stream", "thinking.ndjson",
        chat_line("", thinking="hmm") + "\r\n" + chat_line("ok") + chat_line("", True))
    put("chat_stream", "surrogate.ndjson",
        '{"message":{"content":"a\\ud800b\\udc00"},"done":false}\n{"done":true}\n')
    put("chat_stream", "scalars.ndjson", '[1,[2]] "x{" 42 true null {}\n{"a":"\\ud83d\\ude00"}\n')
    put("chat_stream", "error.ndjson", chat_line("a") + '\n{"error":"model crashed"}\n')
    put("chat_stream", "bad-utf8.ndjson", b'{"c":"caf\xff\xfe!"}\n{"a":}\n')

    put("pull_stream", "progress.ndjson", "\n".join([
        '{"status":"pulling manifest"}',
        '{"status":"pulling 1a2b","digest":"sha256:1a2b","total":2019377376,"completed":1048576}',
        '{"status":"verifying sha256 digest"}', "garbage", "",
        '{"status":"success"}']) + "\n")
    put("pull_stream", "error.ndjson",
        '{"status":"pulling manifest"}\r\n{"error":"pull model manifest: file does not exist"}')
    put("pull_stream", "numbers.ndjson",
        '{"total":1e300,"completed":-5}\n{"total":768.0,"completed":18446744073709551615}\n')

    put("tags_reply", "models.json",
        '{"models":[{"name":"llama3.2:1b","model":"llama3.2:1b","size":1321098329,'
        '"details":{"family":"llama"}},{"name":"nomic-embed-text:latest"}]}')
    put("tags_reply", "shapes.json", '{"models":[{"name":""},{"name":7},{}]}')
    put("tags_reply", "null.json", '{"models":null}')
    put("tags_reply", "html.txt", "<html>Bad Gateway</html>")

    put("show_reply", "details.json",
        '{"modelfile":"FROM x\\nPARAMETER num_ctx 8192\\n","parameters":"num_ctx 8192",'
        '"model_info":{"general.architecture":"llama","llama.context_length":131072,'
        '"llama.embedding_length":2048}}')
    put("show_reply", "ctx-float.json",
        '{"model_info":{"general.name":"m","qwen2.context_length":3.2768e4,"x.ctx":-1}}')
    put("show_reply", "huge.json", '{"model_info":{"a.context_length":1e300}}')

    put("error_body", "proxy.html",
        "<html>\r\n<head><title>500 Internal Server Error</title><style>b{}</style></head>\n"
        "<body><!-- x --><center><h1>500 Internal Server Error</h1></center>\n"
        "<hr><center>proxy &amp; cache&nbsp;1.2</center><script>var a='<b>';</script>"
        "</body></html>")
    put("error_body", "json.json", '{"error":"model \'phi3\' not found"}')
    put("error_body", "plain.txt", "upstream connect error \xc3\xa9 \xff")

    docx = [("[Content_Types].xml", "<Types/>"),
            ("word/document.xml", word_part(["Hello", "World"])),
            ("word/header1.xml", word_part(["Head"], "w:hdr")),
            ("word/footnotes.xml", word_part(["skip"], "w:footnotes"))]
    put("docx_text", "doc.docx", zip_bytes(docx))
    put("docx_text", "stored.docx", zip_bytes(docx, stored=True))
    put("docx_text", "part.xml", word_part(["Caf\u00e9 &amp; &#x1F600;", "<![CDATA[x]]>"]))
    put("docx_text", "broken.xml", '<w:t>a</w:t><w:t>b<w:x></w:t>')

    pptx = [("ppt/slides/slide10.xml", slide_part(["ten"])),
            ("ppt/slides/slide2.xml", slide_part(["two", "more"])),
            ("ppt/slideLayouts/slideLayout1.xml", slide_part(["layout"]))]
    put("pptx_text", "deck.pptx", zip_bytes(pptx))
    put("pptx_text", "stored.pptx", zip_bytes(pptx, stored=True))
    put("pptx_text", "slide.xml", slide_part(["\u65e5\u672c", "a &lt; b"]))

    put("pdf_text", "three-pages.pdf", make_pdf([[b"Page one"], [], [b"Page (three)", b"x"]]))
    put("pdf_text", "one-page.pdf", make_pdf([[b"Hello PDF"]]))
    put("pdf_text", "not-a-pdf.pdf", b"%PDF-1.4 garbage \x00\x01 text (inside)")

    put("rtf_text", "cafe.rtf", "{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0\\fs24 Caf\\'e9 ok}")
    put("rtf_text", "controls.rtf",
        b"{\\rtf1\\ansi\\deff0 {\\colortbl;\\red0\\green0\\blue0;}\\pard\\b-12 bold\\b0\\par"
        b"\\u233? \\~x\\{y\\} \xe9t\xe9 \xe2\x80\xa8 line}")

    put("doc_ppt_text", "bytes.bin", b"A\x00\x00B\xffC")
    put("doc_ppt_text", "word97.doc",
        b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\x00" * 24 + b"Hello\x00W\x00o\x00rld\r\n"
        b"\xe2\x80\xa8caf\xc3\xa9\x7f\x1f end")

    put("reasoning", "blocks.txt",
        "<think>first</think>Visible <thinking>\n second \n</thinking> text")
    put("reasoning", "marker.txt", "Let me think.\nStep one.\nStep two.\nFinal answer: 42")
    put("reasoning", "unclosed.txt", "<think>never closed Answer: x")
    put("reasoning", "splice.txt", "<thi<think></think>nk>x</think> Response: \xe3\x80\x80y")
    put("reasoning", "lines.txt", "a\n\nb\nSolution: c <thinking>z</think>")

    put("gguf_names", "plain.txt", "model.gguf\nmodel.gguf")
    put("gguf_names", "case.txt", "Q4 Model.GgUf\nsub/inside.gguf")
    put("gguf_names", "climb.txt", "notes.txt\n../outside.gguf")
    put("gguf_names", "absolute.txt", "x.gguf\n/etc/passwd")
    put("gguf_names", "dots.txt", ".gguf\nsub/../../outside.gguf")


if __name__ == "__main__":
    main()
