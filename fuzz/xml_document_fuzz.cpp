// libFuzzer harness: load arbitrary bytes as a markup document, walk it, read and replace text
// and encode it again. Nothing may crash, hang or touch memory it does not own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "config/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::config::CXmlDocument doc;
  doc.LoadBytes(std::span(data, size));

  // Walk every element depth first by name, as the configuration reader does.
  const auto& index = doc.index();
  for (int round = 0; round < 2; ++round) {
    doc.Rewind();
    int steps = 0;
    while (steps++ < 64 && doc.FindChild(round == 0 ? "a" : "DOWNLOADBL")) {
      (void)doc.GetChildText();
      if (!doc.EnterChild()) break;
      doc.FindChild("b");
      (void)doc.GetChildText();
      doc.SetText("x<&>y");
      doc.LeaveElement();
    }
  }
  doc.Rewind();
  if (doc.FindChild("a") && doc.EnterChild())
    doc.SetText(std::string(reinterpret_cast<const char*>(data), size > 16 ? 16 : size));
  (void)index.size();

  std::string bytes;
  if (doc.EncodeForSave(bytes)) {
    velto::config::CXmlDocument again;
    again.LoadBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  return 0;
}
