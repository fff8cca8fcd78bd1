#@ input rules.in
# Patterns, ranges and every rule kind.
BEGIN { FS = ":" }
BEGINFILE { print "file", FILENAME }
NR == 1, NR == 2
/start/, /stop/ { print "range", $0 }
$1 ~ /^b/ && NF > 1 { print "b-line", $2; next }
$2 > 5
!/a/
{ count[$1]++ }
NR % 2 { odd++ }
ENDFILE { print "endfile", FNR }
END {
	for (k in count) total += count[k]
	print total, odd
}
