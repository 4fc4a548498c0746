// Base64 as photographs travel inside the service's XML: the standard alphabet with "="
// padding, a line break (CR LF) after every 76 characters, and a decoder that skips every
// character outside the alphabet.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace vd {

// One group: up to three bytes packed as (b0 << 16) | (b1 << 8) | b2, `count` of them real
// (1-3), as four characters; missing bytes give "=".
void EncodePacket(quint32 packed, int count, char out[4]);
// Four characters back into up to three packed bytes; `count` is 3, or fewer when the third or
// fourth character is "=".
quint32 DecodePacket(const char in[4], int* count);

// Whole streams: the encoder reads the input to its end; the decoder skips to the first
// Base64 character and ignores line breaks, spaces and every other foreign character.
void Base64EncodeStream(QIODevice& in, QIODevice& out);
void Base64DecodeStream(QIODevice& in, QIODevice& out);
QByteArray Base64Encode(const QByteArray& bytes);
// Base64Encode(bytes).trimmed(), written straight onto the end of `out`.
void AppendBase64(const QByteArray& bytes, QByteArray* out);
QByteArray Base64Decode(const QByteArray& text);

// A JPEG file's bytes as the trimmed text placed in XML, and back. Base64ToJpeg throws
// VdError when the text does not hold a JPEG.
QString JpegToBase64(const QByteArray& jpeg);
QByteArray Base64ToJpeg(const QString& text);
// The same from the text's UTF-8 bytes, as an XML parser hands them over: every byte of a
// character outside ASCII is foreign to the alphabet, as the character itself is.
QByteArray Utf8Base64ToJpeg(const char* text, qsizetype size);

}  // namespace vd
