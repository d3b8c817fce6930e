#include "zemidx/TitleSource.h"

#include "index/IndexLocation.h"
#include "zemidx/Command.h"
#include "zemidx/DiscTitles.h"

namespace zemidx {

void addTitleOption(CLI::App* sub, std::optional<unsigned>& title) {
  sub->add_option("--title", title,
                  "MEDIA is a DVD folder (or its VIDEO_TS, or VIDEO_TS.IFO): read title N, its VOBs joined in order; "
                  "the index is TITLE_nn.idx in VIDEO_TS")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
}

std::string useTitle(std::string& media, const std::optional<unsigned>& title) {
  if (!title) {
    if (looksLikeDvdDisc(media))
      throw Failure(media + " is a DVD folder: give --title N (zemidx titles " + media + " lists the titles)");
    return {};
  }
  const DvdDisc disc = readDvdDisc(media);
  const DvdTitle& t = dvdTitle(disc, *title);
  media = titleMediaPath(t);
  const std::string index = titleIndexPath(disc, t);
  zem::setIndexPathForMedia(CString(media), CString(index));
  return index;
}

}  // namespace zemidx
