// mutool run list_extras.js FILE
// Prints, one line each, every page's form widgets (field type and value),
// other annotations (type and rounded bounds), links (rounded bounds and
// target: a page number or a URI) and the outline (depth, title, open or
// closed, target), in
// document order, for comparing a file with its merge.
var doc = new Document(scriptArgs[0]);
function rounded(r) {
  return JSON.stringify(r.map(function (x) { return Math.round(x); }));
}
// The annotation's /Rect as written: getRect refuses some types.
function box(a) {
  var r = a.getObject().get("Rect");
  var out = [];
  for (var k = 0; k < r.length; ++k) out.push(r.get(k).valueOf());
  return rounded(out);
}
function target(uri) {
  if (!uri) return "none";
  if (uri.charAt(0) != "#") return "uri " + uri;
  try {
    var at = doc.resolveLink(uri);
    return at && at.page >= 0 ? "page " + (at.page + 1) : "unresolved";
  } catch (e) {
    return "unresolved";
  }
}
var n = doc.countPages();
print("pages " + n);
for (var i = 0; i < n; ++i) {
  var page = doc.loadPage(i);
  var at = "page " + (i + 1) + " ";
  var ws = page.getWidgets ? page.getWidgets() : [];
  for (var k = 0; k < ws.length; ++k)
    print(at + "widget " + ws[k].getFieldType() + " " + JSON.stringify(ws[k].getValue()));
  var as = page.getAnnotations ? page.getAnnotations() : [];
  for (var k = 0; k < as.length; ++k) print(at + "annot " + as[k].getType() + " " + box(as[k]));
  var ls = page.getLinks();
  for (var k = 0; k < ls.length; ++k) print(at + "link " + rounded(ls[k].bounds) + " " + target(ls[k].uri));
}
function walk(items, depth) {
  for (var k = 0; k < items.length; ++k) {
    print("outline " + depth + " " + JSON.stringify(items[k].title) + " " +
          (items[k].open ? "open " : "closed ") + target(items[k].uri));
    if (items[k].down) walk(items[k].down, depth + 1);
  }
}
var o = doc.loadOutline();
if (o) walk(o, 0);
