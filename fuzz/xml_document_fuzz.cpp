// libFuzzer harness: load arbitrary bytes as a markup document, walk it, read and replace text,
// read it as a download configuration and encode it again. Nothing may crash, hang or touch
// memory it does not own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "config/download_config.h"
#include "config/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::config::CXmlDocument doc;
  doc.LoadBytes(std::span(data, size));

  // Walk by name, as the configuration reader does, and edit on the way.
  for (const char* name : {"a", "DOWNLOADBL"}) {
    doc.Rewind();
    int steps = 0;
    while (steps++ < 64 && doc.FindChild(name)) {
      (void)doc.GetChildText();
      if (!doc.EnterChild()) break;
      doc.FindChild("b");
      (void)doc.GetChildText();
      doc.SetText("x<&>y");
      doc.LeaveElement();
    }
  }
  doc.Rewind();
  if (doc.FindChild("a") && doc.EnterChild()) {
    doc.SetText(std::string(reinterpret_cast<const char*>(data), size > 16 ? 16 : size));
  }

  // The configuration grammars over whatever the document holds; the package folder is a
  // folder that does not exist, so no file is ever found.
  velto::config::WritePackageFolders(doc, "/nonexistent-velto-package", "");
  velto::config::DownloadServiceConfig config;
  config.Load(doc);

  std::string bytes;
  if (doc.EncodeForSave(bytes)) {
    velto::config::CXmlDocument again;
    again.LoadBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  return 0;
}
