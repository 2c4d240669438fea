#!/usr/bin/perl
# Takes out of a package what depends on who made it and under which umask, rewriting the file
# in place; its size and contents do not change. Usage: normalize_package.pl FILE.deb|FILE.zip
# - A .deb (an ar archive): its members' modes, which follow the umask, become 0644.
# - A .zip made on Unix: the user and group ids recorded for each entry, in Info-ZIP's Unix
#   extra field (0x7875), become 0 (root), as in a .deb (Windows has no use for them); and the
#   entries, in the order their folders were listed in, are put in the order of their names.
use strict;
use warnings;

my $path = shift or die "usage: $0 FILE.deb|FILE.zip\n";
open(my $fh, '<:raw', $path) or die "$path: $!\n";
my $bytes = do { local $/; <$fh> };
close($fh);

# Zeroes the ids in the extra fields of $length bytes at $start.
sub zero_ids {
    my ($start, $length) = @_;
    my $end = $start + $length;
    while ($start + 4 <= $end) {
        my ($id, $size) = unpack('v v', substr($bytes, $start, 4));
        my $data = $start + 4;
        die "$path: an extra field runs past its header\n" if $data + $size > $end;
        if ($id == 0x7875 && $size >= 1 && unpack('C', substr($bytes, $data, 1)) == 1) {
            my $at = $data + 1;
            for (1 .. 2) {    # the user id, then the group id, each after its size
                my $id_size = unpack('C', substr($bytes, $at, 1));
                substr($bytes, $at + 1, $id_size) = "\0" x $id_size;
                $at += 1 + $id_size;
            }
        }
        $start = $data + $size;
    }
}

sub write_back {
    open(my $out, '>:raw', $path) or die "$path: $!\n";
    print $out $bytes or die "$path: $!\n";
    close($out) or die "$path: $!\n";
}

if ($path =~ /\.deb$/) {
    die "$path: not an ar archive\n" if substr($bytes, 0, 8) ne "!<arch>\n";
    my $at = 8;
    while ($at + 60 <= length($bytes)) {    # each member: a 60-byte header, its data, padding
        die "$path: a broken ar header\n" if substr($bytes, $at + 58, 2) ne "`\n";
        substr($bytes, $at + 40, 8) = sprintf('%-8s', '100644');
        my $size = substr($bytes, $at + 48, 10) + 0;
        $at += 60 + $size + $size % 2;
    }
    write_back();
    exit 0;
}

# The central directory, found from its end record, lists each entry and its local header.
my $end_record = rindex($bytes, "PK\x05\x06");
die "$path: not a .zip\n" if $end_record < 0;
my ($entries, $directory) = unpack('x10 v x4 V', substr($bytes, $end_record, 22));
my @entries;
my $at = $directory;
for (1 .. $entries) {
    die "$path: a broken central directory\n" if substr($bytes, $at, 4) ne "PK\x01\x02";
    my ($name_length, $extra_length, $comment_length, $local) =
        unpack('x28 v v v x8 V', substr($bytes, $at, 46));
    zero_ids($at + 46 + $name_length, $extra_length);
    die "$path: a broken local header\n" if substr($bytes, $local, 4) ne "PK\x03\x04";
    my ($local_name_length, $local_extra_length) = unpack('x26 v v', substr($bytes, $local, 30));
    zero_ids($local + 30 + $local_name_length, $local_extra_length);
    my $length = 46 + $name_length + $extra_length + $comment_length;
    push @entries, { name => substr($bytes, $at + 46, $name_length),
                     central => substr($bytes, $at, $length), local => $local };
    $at += $length;
}

# The entries in the order of their names, not of the folder listings they were found in: each
# entry's data runs from its local header to the next one, or to the central directory.
my @by_offset = sort { $a->{local} <=> $b->{local} } @entries;
for my $i (0 .. $#by_offset) {
    my $end = $i < $#by_offset ? $by_offset[$i + 1]{local} : $directory;
    $by_offset[$i]{data} = substr($bytes, $by_offset[$i]{local}, $end - $by_offset[$i]{local});
}
my ($data, $central) = ('', '');
for my $entry (sort { $a->{name} cmp $b->{name} } @entries) {
    substr($entry->{central}, 42, 4) = pack('V', length($data));
    $data .= $entry->{data};
    $central .= $entry->{central};
}
die "$path: data between the entries\n" if length($data) != $directory - $by_offset[0]{local};
$bytes = substr($bytes, 0, $by_offset[0]{local}) . $data . $central . substr($bytes, $end_record);
write_back();
