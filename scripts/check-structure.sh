#!/usr/bin/env bash
# Fails, saying where, when the tree breaks one of the rules its layers stand on:
#   - no include circle among the units of src/ (a unit, a header with its source file, that
#     through what it includes comes back to itself);
#   - a door unit (src/door/), and a platform interface (src/platform/*.h, host_control.h
#     among them), includes nothing of platform/host, platform/pc or platform/line;
#   - no file of src/platform/pc/ names an exit code: what an end means is the host's to say,
#     the emulated PC only ends the program with the code its host asks for;
#   - tests, benchmarks and fuzz targets get a line from an ENDPOINT text only the way the
#     program does (PrepareEndpoint, then the connect when the port opens), never through one
#     kind's own opener.
# Reads the sources only; takes well under a second.
set -euo pipefail
cd "$(dirname "$0")/.."
exec perl -e '
use strict;
use warnings;
# The C++ files under a directory (perl-base alone: no modules beyond strict and warnings).
sub sources_in {
  my ($dir) = @_;
  opendir(my $handle, $dir) or return ();
  my @names = sort grep { $_ ne "." && $_ ne ".." } readdir($handle);
  closedir($handle);
  my @found;
  for my $name (@names) {
    my $path = "$dir/$name";
    if (-d $path && !-l $path) {
      push @found, sources_in($path);
    } elsif (-f $path && $name =~ /\.(?:h|cpp|cc)$/) {
      push @found, $path;
    }
  }
  return @found;
}

my @files = grep { /\.(?:h|cpp)$/ } sources_in("src");
my %known = map { $_ => 1 } @files;
my (%includes, @faults);

sub lines_of {
  my ($file) = @_;
  open(my $in, "<", $file) or die "check-structure: cannot read $file: $!\n";
  my @lines = <$in>;
  close($in);
  return @lines;
}

# What each unit includes of the others: a unit is a header and its source file (door/graph.h
# and door/graph.cpp), so a source file that includes a header that includes the source'"'"'s own
# header closes a circle too. Quoted includes are found from src/, then beside the file.
sub unit_of { my ($file) = @_; $file =~ s/\.(?:h|cpp)$//; return $file; }
my %why;  # "A B" -> the line of unit A that includes unit B
for my $file (@files) {
  (my $dir = $file) =~ s{/[^/]*$}{};
  my $number = 0;
  for my $line (lines_of($file)) {
    ++$number;
    next unless $line =~ /^\s*#\s*include\s*"([^"]+)"/;
    my $name = $1;
    my $target = $known{"src/$name"} ? "src/$name" : $known{"$dir/$name"} ? "$dir/$name" : undef;
    if ($file =~ m{^src/door/} && $name =~ m{^platform/(?:host|pc|line)/}) {
      push @faults, "$file:$number: a door unit includes $name";
    }
    if ($file =~ m{^src/platform/[^/]+$} && $name =~ m{^platform/(?:host|pc|line)/}) {
      push @faults, "$file:$number: a platform interface includes the implementation $name";
    }
    next unless defined $target;
    my ($from, $to) = (unit_of($file), unit_of($target));
    next if $from eq $to || exists $why{"$from $to"};
    $why{"$from $to"} = "$file:$number includes $name";
    push @{ $includes{$from} }, $to;
  }
}

# Include circles: a depth-first walk over the units; a unit met again while it is still on
# the path closes a circle, reported once, starting from its first unit in name order.
my (%state, @path, %reported);
sub walk {
  my ($unit) = @_;
  $state{$unit} = 1;
  push @path, $unit;
  for my $next (@{ $includes{$unit} // [] }) {
    if (($state{$next} // 0) == 1) {
      my ($at) = grep { $path[$_] eq $next } 0 .. $#path;
      my @circle = @path[$at .. $#path];
      my ($first) = sort @circle;
      my ($start) = grep { $circle[$_] eq $first } 0 .. $#circle;
      my @turned = (@circle[$start .. $#circle], @circle[0 .. $start - 1], $first);
      my $text = join(" -> ", @turned);
      next if $reported{$text}++;
      my @steps = map { $why{"$turned[$_] $turned[$_ + 1]"} } 0 .. $#turned - 1;
      push @faults, "include circle: $text (" . join("; ", @steps) . ")";
    } elsif (!$state{$next}) {
      walk($next);
    }
  }
  pop @path;
  $state{$unit} = 2;
}
walk($_) for grep { !$state{$_} } sort map { unit_of($_) } @files;

# The emulated PC names no exit code: it ends the program only with the code its host asks
# for (halt on the same line as the StopRequested that gave the code), never with a number or
# an exit-code constant of its own, and never exits the process.
for my $file (grep { m{^src/platform/pc/} } @files) {
  my $number = 0;
  for my $line (lines_of($file)) {
    ++$number;
    (my $code = $line) =~ s{//.*$}{};
    my $ends = $code =~ /\b(?:halt\s*\(|Halt\s*[({])/ && $code !~ /\bStopRequested\s*\(\s*\)/;
    if ($ends || $code =~ /\b(?:std::)?(?:_?exit|_Exit|quick_exit|abort)\s*\(/ ||
        $code =~ /\bk\w*Exit\w*\b/ || $code =~ /\bEX_[A-Z]+\b/) {
      chomp $line;
      $line =~ s/^\s+//;
      push @faults, "$file:$number: the emulated PC names an exit code: $line";
    }
  }
}

# Lines from an ENDPOINT text only through the program'"'"'s path.
my @openers = qw(OpenEndpoint OpenKind OpenTcpLine OpenFdLine OpenStdioLine OpenListenLine
                 AcceptOneCaller CaptureLine::Open TtyLine::Open);
my $opener = join("|", map { quotemeta } @openers);
for my $file (map { sources_in($_) } qw(tests bench fuzz)) {
  my $number = 0;
  for my $line (lines_of($file)) {
    ++$number;
    if ($line =~ /\b($opener)\s*\(/) {
      push @faults, "$file:$number: opens a line with $1, not the program'"'"'s PrepareEndpoint";
    }
  }
}

if (@faults) {
  print STDERR "check-structure: $_\n" for @faults;
  exit 1;
}
'
