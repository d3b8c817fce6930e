/*
 * Lets a command that takes a media path read a DVD title instead: the path is rewritten in place
 * to the title's VOBs and the index location is registered under that new path, so this must run
 * before the media is opened.
 */
#include "zemidx/TitleSource.h"

#include <CLI/CLI.hpp>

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
  // An index given with --index for the disc is the title's index; else it is named
  // after the title.
  const CString given = zem::givenIndexPathForMedia(CString(media));
  // Replaced only now, because the lookup above needs the path as given; the registration below
  // needs the new one.
  media = titleMediaPath(t);
  const std::string index = given.IsEmpty() ? titleIndexPath(disc, t) : given.toUtf8();
  zem::setIndexPathForMedia(CString(media), CString(index));
  return index;
}

}  // namespace zemidx
