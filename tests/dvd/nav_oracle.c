/* Reference reading of every NAV pack of a title set's VOBU address map through
 * libdvdread (navRead_PCI / navRead_DSI on the blocks of the title VOBS), one line per
 * VOBU: "vobu INDEX START_SECTOR END_SECTOR VOBU_S_PTM VOBU_E_PTM VOB_V_S_PTM VOB_V_E_PTM
 * VOB_IDN C_IDN". Usage: nav_oracle DVD_FOLDER TITLE_SET */
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int vts = atoi(argv[2]);
  dvd_reader_t* dvd = DVDOpen(argv[1]);
  if (!dvd) return 3;
  ifo_handle_t* ifo = ifoOpen(dvd, vts);
  if (!ifo || !ifo->vts_vobu_admap) return 4;
  dvd_file_t* vobs = DVDOpenFile(dvd, vts, DVD_READ_TITLE_VOBS);
  if (!vobs) return 5;
  vobu_admap_t* am = ifo->vts_vobu_admap;
  unsigned n = (am->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
  unsigned char block[DVD_VIDEO_LB_LEN];
  printf("---\n");
  for (unsigned i = 0; i < n; ++i) {
    unsigned sector = am->vobu_start_sectors[i];
    if (DVDReadBlocks(vobs, (int)sector, 1, block) != 1) return 6;
    pci_t pci;
    dsi_t dsi;
    navRead_PCI(&pci, block + 0x2d);
    navRead_DSI(&dsi, block + 0x407);
    printf("vobu %u %u %u %u %u %u %u %u %u\n", i, sector, sector + dsi.dsi_gi.vobu_ea, pci.pci_gi.vobu_s_ptm,
           pci.pci_gi.vobu_e_ptm, dsi.sml_pbi.vob_v_s_s_ptm, dsi.sml_pbi.vob_v_e_e_ptm, dsi.dsi_gi.vobu_vob_idn,
           dsi.dsi_gi.vobu_c_idn);
  }
  DVDCloseFile(vobs);
  ifoClose(ifo);
  DVDClose(dvd);
  return 0;
}
