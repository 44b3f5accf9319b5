[playlist]
File1=song.mp3
Title1=Artist - Song
Length1=215
File2=other.mp3
NumberOfEntries=2
Version=2
