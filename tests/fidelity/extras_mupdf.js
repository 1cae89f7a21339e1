// mutool run extras_mupdf.js FILE
// Lists what a reader shows of FILE besides its pages' contents, one item a
// line: per page (1-based) its form widgets (field type and value), its
// other annotations (type and rectangle) and its links (rectangle and
// target: "page N" plus the view for an internal one, else the URI); then
// the outline, one item a line with its depth, title, open state and target.
// Rectangles are rounded to hundredths. A page that fails prints
// "page N: error" and the others are still listed.
var doc = new Document(scriptArgs[0]);
function r2(v) { return Math.round(v * 100) / 100; }
function rect(b) { return "[" + b.map(r2).join(" ") + "]"; }
function target(uri) {
  if (!uri) return "none";
  var m = /^#page=(\d+)(.*)$/.exec(uri);
  return m ? "page " + m[1] + " " + m[2] : "uri " + uri;
}
var n = doc.countPages();
for (var i = 0; i < n; ++i) {
  try {
    var p = doc.loadPage(i);
    var w = p.getWidgets();
    for (var k = 0; k < w.length; ++k)
      print((i + 1) + " widget " + w[k].getFieldType() + " " + JSON.stringify(w[k].getValue()));
    var a = p.getAnnotations();
    for (var k = 0; k < a.length; ++k) print((i + 1) + " annot " + a[k].getType() + " " + rect(a[k].bound()));
    var l = p.getLinks();
    for (var k = 0; k < l.length; ++k) print((i + 1) + " link " + rect(l[k].bounds) + " " + target(l[k].uri));
  } catch (e) {
    print("page " + (i + 1) + ": " + e);
  }
}
function outline(items, depth) {
  for (var k = 0; k < items.length; ++k) {
    var o = items[k];
    print("outline " + depth + " " + JSON.stringify(o.title) + " " + (o.open ? "open" : "closed") + " " + target(o.uri));
    if (o.down) outline(o.down, depth + 1);
  }
}
var o = doc.loadOutline();
if (o) outline(o, 0);
