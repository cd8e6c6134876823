/*
 * Gives each tag block a zero-filled buffer of the full capacity.
 */
#include "qor_dlp_tags.h"

QOR_dlp_tags::QOR_dlp_tags() : buffer_(new uint8_t[QOR_dlp_tag_capacity]()) {}

QOR_dlp_tags::~QOR_dlp_tags() = default;
