// mutool run incremental_mupdf.js SOURCE COPY
// Appends to COPY, a byte copy of SOURCE, an incremental update that writes
// every page object again with one key added that readers ignore: each page
// then exists twice in the file and the later copy holds.
var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; ++i) doc.findPage(i).put("Revision", i + 1);
doc.save(scriptArgs[1], "incremental");
