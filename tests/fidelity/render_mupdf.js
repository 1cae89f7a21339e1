// mutool run render_mupdf.js FILE DPI FIRST LAST PREFIX
// Renders pages FIRST..LAST (1-based) of FILE to PREFIX-N.png in RGB with
// their annotations and form widgets drawn (the last argument of toPixmap
// would ask for the page contents alone). A page that fails prints
// "page N: error" and the others still render.
var doc = new Document(scriptArgs[0]);
var s = Number(scriptArgs[1]) / 72;
var first = Number(scriptArgs[2]);
var last = Number(scriptArgs[3]);
for (var i = first; i <= last; ++i) {
  try {
    var pix = doc.loadPage(i - 1).toPixmap(Scale(s, s), DeviceRGB, false, false);
    pix.saveAsPNG(scriptArgs[4] + "-" + i + ".png");
  } catch (e) {
    print("page " + i + ": " + e);
  }
}
