/* The LZMA SDK's in-memory encoder and decoder, built into the archive
   library single-threaded. */
#include <lzma/LzFind.c>
#include <lzma/LzmaDec.c>
#include <lzma/LzmaEnc.c>
