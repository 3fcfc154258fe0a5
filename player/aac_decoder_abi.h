// The parts of the libfaad (FAAD2 2.x) C interface that the AAC decoder uses,
// as the library exports them: we load it at run time and build without its
// headers.
#pragma once

extern "C" {

typedef void* NeAACDecHandle;

struct NeAACDecConfiguration {
  unsigned char defObjectType;
  unsigned long defSampleRate;
  unsigned char outputFormat;
  unsigned char downMatrix;
  unsigned char useOldADTSFormat;
  unsigned char dontUpSampleImplicitSBR;
};

struct NeAACDecFrameInfo {
  unsigned long bytesconsumed;
  unsigned long samples;  // all channels together
  unsigned char channels;
  unsigned char error;
  unsigned long samplerate;
  unsigned char sbr;
  unsigned char object_type;
  unsigned char header_type;
  unsigned char num_front_channels;
  unsigned char num_side_channels;
  unsigned char num_back_channels;
  unsigned char num_lfe_channels;
  unsigned char channel_position[64];
  unsigned char ps;
};

enum : unsigned char { ZEPH_FAAD_FMT_16BIT = 1 };

typedef NeAACDecHandle (*ZephNeAACDecOpen)(void);
typedef NeAACDecConfiguration* (*ZephNeAACDecGetCurrentConfiguration)(NeAACDecHandle);
typedef unsigned char (*ZephNeAACDecSetConfiguration)(NeAACDecHandle, NeAACDecConfiguration*);
typedef long (*ZephNeAACDecInit)(NeAACDecHandle, unsigned char* buffer, unsigned long size,
                                 unsigned long* samplerate, unsigned char* channels);
typedef void* (*ZephNeAACDecDecode)(NeAACDecHandle, NeAACDecFrameInfo* info, unsigned char* buffer,
                                    unsigned long size);
typedef void (*ZephNeAACDecClose)(NeAACDecHandle);

}  // extern "C"
