/* Reference reading of a title set IFO through libdvdread, printed in the same line
 * format as the IFO reader test prints its own tables, so that the two can be compared
 * line by line. Usage: ifo_oracle DVD_FOLDER TITLE_SET; title set 0 prints the video
 * manager's title table. */
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <stdio.h>
#include <stdlib.h>

/* Loads one IFO through libdvdread and dumps its parsed tables to standard output in a fixed
   order, one record per line. Title set 0 takes a branch of its own that prints the title table
   and returns early; other numbers run through the header fields, program chains, chapters, time
   maps, cell addresses and VOBU addresses. The exit code tells the failure: 2 for missing
   arguments, 3 for a disc that does not open, 4 for a missing IFO or required table. */
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  dvd_reader_t* dvd = DVDOpen(argv[1]);
  if (!dvd) return 3;
  ifo_handle_t* ifo = ifoOpen(dvd, atoi(argv[2]));
  /* A null handle for title set 0 skips this branch and ends in the exit with 4 below. */
  if (ifo && atoi(argv[2]) == 0) {
    tt_srpt_t* tt = ifo->tt_srpt;
    if (!tt) return 4;
    printf("---\n");
    printf("titles %u\n", tt->nr_of_srpts);
    for (int i = 0; i < tt->nr_of_srpts; ++i) {
      title_info_t* t = &tt->title[i];
      printf("title %d angles %u chapters %u mask %u vts %u ttn %u sector %u\n", i, t->nr_of_angles, t->nr_of_ptts,
             t->parental_id, t->title_set_nr, t->vts_ttn, t->title_set_sector);
    }
    ifoClose(ifo);
    DVDClose(dvd);
    return 0;
  }
  if (!ifo || !ifo->vtsi_mat) return 4;
  vtsi_mat_t* m = ifo->vtsi_mat;
  /* libdvdread prints its own banner on stdout while opening: the tables follow this. */
  printf("---\n");
  printf("category %u\n", m->vts_category);
  printf("vts_last_sector %u\n", m->vts_last_sector);
  printf("vtsi_last_sector %u\n", m->vtsi_last_sector);
  printf("vtsi_last_byte %u\n", m->vtsi_last_byte);
  /* The position in this array is the number printed after "start", so a change of order changes
     the output. */
  unsigned starts[10] = {m->vtsm_vobs, m->vtstt_vobs, m->vts_ptt_srpt, m->vts_pgcit, m->vtsm_pgci_ut,
                         m->vts_tmapt, m->vtsm_c_adt, m->vtsm_vobu_admap, m->vts_c_adt, m->vts_vobu_admap};
  for (int i = 0; i < 10; ++i) printf("start %d %u\n", i, starts[i]);
  printf("menu_audio_lang %u\nmenu_subp_lang %u\n", m->vtsm_audio_attr.lang_code, m->vtsm_subp_attr.lang_code);
  printf("audio_streams %u subp_streams %u\n", m->nr_of_vts_audio_streams, m->nr_of_vts_subp_streams);
  /* All 8 audio and 32 subpicture slots are printed, whatever the stream counts above say. */
  for (int i = 0; i < 8; ++i) printf("audio_lang %d %u\n", i, m->vts_audio_attr[i].lang_code);
  for (int i = 0; i < 32; ++i) printf("subp_lang %d %u\n", i, m->vts_subp_attr[i].lang_code);
  pgcit_t* pgcit = ifo->vts_pgcit;
  printf("pgcs %u\n", pgcit ? pgcit->nr_of_pgci_srp : 0);
  for (int i = 0; pgcit && i < pgcit->nr_of_pgci_srp; ++i) {
    pgci_srp_t* s = &pgcit->pgci_srp[i];
    pgc_t* p = s->pgc;
    /* Times are BCD, so %02x prints their decimal digits: a minute byte 0x12 shows as 12. The top
       two bits of frame_u hold the frame rate, so frame 12 at 25 frames/s shows as 52. */
    printf("pgc %d entry %u mask %u start %u programs %u cells %u time %02x:%02x:%02x:%02x links %u %u %u\n", i,
           s->entry_id, s->ptl_id_mask, s->pgc_start_byte, p->nr_of_programs, p->nr_of_cells, p->playback_time.hour,
           p->playback_time.minute, p->playback_time.second, p->playback_time.frame_u, p->next_pgc_nr,
           p->prev_pgc_nr, p->goup_pgc_nr);
    for (int k = 0; k < 16; ++k) printf("pgc %d palette %d %u\n", i, k, p->palette[k]);
    for (int k = 0; k < 8; ++k) printf("pgc %d audio_control %d %u\n", i, k, p->audio_control[k]);
    for (int k = 0; p->program_map && k < p->nr_of_programs; ++k)
      printf("pgc %d program %d first_cell %u\n", i, k, p->program_map[k]);
    for (int c = 0; p->cell_playback && c < p->nr_of_cells; ++c) {
      cell_playback_t* cp = &p->cell_playback[c];
      printf("pgc %d cell %d %u %u %u %u time %02x:%02x:%02x:%02x\n", i, c, cp->first_sector,
             cp->first_ilvu_end_sector, cp->last_vobu_start_sector, cp->last_sector, cp->playback_time.hour,
             cp->playback_time.minute, cp->playback_time.second, cp->playback_time.frame_u);
    }
  }
  vts_ptt_srpt_t* ptt = ifo->vts_ptt_srpt;
  /* An absent table still prints a count of 0, and the null test in the loop then skips its
     entries. */
  printf("ptt_titles %u\n", ptt ? ptt->nr_of_srpts : 0);
  /* Titles and chapters print from 0, but pgcn counts from 1: pgcn 1 is the chain printed as "pgc
     0". */
  for (int i = 0; ptt && i < ptt->nr_of_srpts; ++i)
    for (int k = 0; k < ptt->title[i].nr_of_ptts; ++k)
      printf("ptt %d %d pgc %u program %u\n", i, k, ptt->title[i].ptt[k].pgcn, ptt->title[i].ptt[k].pgn);
  vts_tmapt_t* tm = ifo->vts_tmapt;
  printf("tmaps %u\n", tm ? tm->nr_of_tmaps : 0);
  for (int i = 0; tm && i < tm->nr_of_tmaps; ++i) {
    printf("tmap %d tmu %u entries %u\n", i, tm->tmap[i].tmu, tm->tmap[i].nr_of_entries);
    for (int k = 0; k < tm->tmap[i].nr_of_entries; ++k) printf("tmap %d %d %u\n", i, k, tm->tmap[i].map_ent[k]);
  }
  c_adt_t* ca = ifo->vts_c_adt;
  if (ca) {
    /* last_byte is an offset, so the size is one more. With last_byte 31, an 8-byte header and
       12-byte entries, (32 - 8) / 12 gives 2 cells. nr_of_vobs cannot serve, since a VOB may have
       several cells. */
    unsigned n = (ca->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t);
    printf("c_adt vobs %u last_byte %u entries %u\n", ca->nr_of_vobs, ca->last_byte, n);
    for (unsigned i = 0; i < n; ++i)
      printf("cell_adr %u %u %u %u %u\n", i, ca->cell_adr_table[i].vob_id, ca->cell_adr_table[i].cell_id,
             ca->cell_adr_table[i].start_sector, ca->cell_adr_table[i].last_sector);
  }
  vobu_admap_t* am = ifo->vts_vobu_admap;
  if (am) {
    /* Here the header is 4 bytes: last_byte 15 gives (16 - 4) / 4 = 3 VOBUs. */
    unsigned n = (am->last_byte + 1 - VOBU_ADMAP_SIZE) / 4;
    printf("vobu_admap last_byte %u entries %u\n", am->last_byte, n);
    for (unsigned i = 0; i < n; ++i) printf("vobu %u %u\n", i, am->vobu_start_sectors[i]);
  }
  ifoClose(ifo);
  DVDClose(dvd);
  return 0;
}
