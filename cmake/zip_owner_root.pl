#!/usr/bin/perl
# Sets to 0 (root) the user and group ids that a .zip made on Unix records for each entry, in
# Info-ZIP's Unix extra field (0x7875), so that the .zip is the same whoever makes it. Windows
# has no use for them. Rewrites the file in place; its size and contents do not change.
# Usage: zip_owner_root.pl FILE.zip
use strict;
use warnings;

my $path = shift or die "usage: $0 FILE.zip\n";
open(my $fh, '<:raw', $path) or die "$path: $!\n";
my $zip = do { local $/; <$fh> };
close($fh);

# Zeroes the ids in the extra fields of $length bytes at $start.
sub zero_ids {
    my ($start, $length) = @_;
    my $end = $start + $length;
    while ($start + 4 <= $end) {
        my ($id, $size) = unpack('v v', substr($zip, $start, 4));
        my $data = $start + 4;
        die "$path: an extra field runs past its header\n" if $data + $size > $end;
        if ($id == 0x7875 && $size >= 1 && unpack('C', substr($zip, $data, 1)) == 1) {
            my $at = $data + 1;
            for (1 .. 2) {    # the user id, then the group id, each after its size
                my $id_size = unpack('C', substr($zip, $at, 1));
                substr($zip, $at + 1, $id_size) = "\0" x $id_size;
                $at += 1 + $id_size;
            }
        }
        $start = $data + $size;
    }
}

# The central directory, found from its end record, lists each entry and its local header.
my $end_record = rindex($zip, "PK\x05\x06");
die "$path: not a .zip\n" if $end_record < 0;
my ($entries, $directory) = unpack('x10 v x4 V', substr($zip, $end_record, 22));
my $at = $directory;
for (1 .. $entries) {
    die "$path: a broken central directory\n" if substr($zip, $at, 4) ne "PK\x01\x02";
    my ($name_length, $extra_length, $comment_length, $local) =
        unpack('x28 v v v x8 V', substr($zip, $at, 46));
    zero_ids($at + 46 + $name_length, $extra_length);
    die "$path: a broken local header\n" if substr($zip, $local, 4) ne "PK\x03\x04";
    my ($local_name_length, $local_extra_length) = unpack('x26 v v', substr($zip, $local, 30));
    zero_ids($local + 30 + $local_name_length, $local_extra_length);
    $at += 46 + $name_length + $extra_length + $comment_length;
}

open($fh, '>:raw', $path) or die "$path: $!\n";
print $fh $zip or die "$path: $!\n";
close($fh) or die "$path: $!\n";
